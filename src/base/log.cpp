#include "base/log.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace corvantile {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_folder(const EnvLookup& env) {
    auto home = env("HOME");
    if (home && home->empty())
        return std::nullopt;
    return home;
}

std::optional<std::string> shell_log_folder(const EnvLookup& env) {
    auto home = home_folder(env);
    if (!home)
        return std::nullopt;
    auto state = env("XDG_STATE_HOME");
    // The XDG rules ignore a relative value.
    if (state && !state->empty() && (*state)[0] == '/')
        return *state + "/Corvantile";
    return *home + "/.local/state/Corvantile";
}

std::unique_ptr<ShellLog> open_shell_log(const EnvLookup& env) {
    auto folder = shell_log_folder(env);
    if (!folder)
        return nullptr;
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec)
        return nullptr;
    const std::string path = *folder + "/shell.log";
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    struct stat st {};
    // Append mode either way, so another process writing the same log (a second launch
    // before it hands over) never has its lines overwritten at a stale offset.
    flags |= O_APPEND;
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kShellLogLimit)
        flags |= O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return nullptr;
    return std::make_unique<ShellLog>(fd);
}

ShellLog::~ShellLog() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void ShellLog::write_line(std::string_view message) {
    std::lock_guard lock(m_mutex);
    static const char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(message.data()), message.size()},
                      {const_cast<char*>(&newline), 1}};
    size_t skip = 0;
    const size_t total = message.size() + 1;
    // writev may write part of the entry; finish it, dropping what fails.
    while (skip < total) {
        iovec rest[2];
        int count = 0;
        if (skip < message.size()) {
            rest[count++] = {const_cast<char*>(message.data()) + skip, message.size() - skip};
            rest[count++] = parts[1];
        } else {
            rest[count++] = parts[1];
        }
        ssize_t n = ::writev(m_fd, rest, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (n == 0)
            return;
        skip += static_cast<size_t>(n);
    }
}

LogSink app_log_sink() {
    return [](std::string_view line) { write_shell_log(line); };
}

void write_shell_log(std::string_view message) {
    // Opened once per process, at the first line; a log that cannot be opened stays absent
    // until the next launch.
    static ShellLog* const log = open_shell_log(process_env).release();
    if (log)
        log->write_line(message);
}

} // namespace corvantile
