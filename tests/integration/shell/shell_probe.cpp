// A stand-in for the application's process start, driven by the integration tests: it
// prepares the process like the application does, writes the launch line, then does what its
// argument says.
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/process_start.hpp"
#include "base/run_with_timeout.hpp"
#include "base/task.hpp"
#include "config/app_url.hpp"
#include "shell/launch.hpp"
#include "shell/titlebar.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

using namespace corvantile;

namespace {
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

int main(int argc, char** argv) {
    prepare_process();
    install_panic_hook();
    write_shell_log(launch_line(app_address_text(), kDefaultTitlebarInset));
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "panic-text") {
        std::thread([] { panic("the sky fell"); }).join();
    } else if (what == "panic-number") {
        std::thread([] { throw 42; }).join();
    } else if (what == "task-panic") {
        spawn_detached("probe", [] { panic("task broke"); });
        // The barrier: the task's panic is in the log. Had it ended the process, the probe
        // would not exit normally.
        const std::string log = shell_log_folder(process_env).value_or("") + "/shell.log";
        while (read_text(log).find(": task broke\n") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        write_shell_log("still alive");
    } else if (what == "stdio") {
        // Report what descriptor 0 is, through descriptor 1.
        char link[256] = {};
        ssize_t n = ::readlink("/proc/self/fd/0", link, sizeof link - 1);
        std::printf("fd0=%s\n", n > 0 ? link : "?");
    } else if (what == "epipe") {
        // Standard output's reader goes away (the test closes it after the start): the first
        // write after that fails instead of ending the process. Writes before it fit the pipe.
        const char text[] = "x\n";
        ssize_t n = 0;
        while ((n = ::write(1, text, 2)) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        write_shell_log(n < 0 && errno == EPIPE ? "write failed with EPIPE" : "write succeeded");
    } else if (what == "child-run") {
        // A short child's exit status and output, as every git call and probe needs them.
        auto ran = run_with_timeout(ChildCommand("sh").args({"-c", "echo ran; exit 3"}),
                                    std::chrono::seconds(10));
        if (!ran || !ran->status.code)
            std::printf("no result\n");
        else
            std::printf("code %d: %s", *ran->status.code, ran->stdout_bytes.c_str());
    } else if (what == "app-url") {
        write_shell_log("app_url " + app_url().to_string());
    }
    return 0;
}
