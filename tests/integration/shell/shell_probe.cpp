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
#include <string>
#include <thread>
#include <unistd.h>

using namespace corvantile;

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
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        write_shell_log("still alive");
    } else if (what == "stdio") {
        // Report what descriptor 0 is, through descriptor 1.
        char link[256] = {};
        ssize_t n = ::readlink("/proc/self/fd/0", link, sizeof link - 1);
        std::printf("fd0=%s\n", n > 0 ? link : "?");
    } else if (what == "epipe") {
        // Standard output's reader is gone: the write fails instead of ending the process.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char text[] = "x\n";
        ssize_t n = ::write(1, text, 2);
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
