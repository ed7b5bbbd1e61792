#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Appends one line to the application log. Best effort: when the log cannot be opened or
// written nothing is reported. Any thread, from the first statement of the process on.
void write_shell_log(std::string_view message);

// Where a piece of the system writes its log lines. Code that tests drive takes one, so that a
// test reads the lines it caused and never writes into the developer's own log.
using LogSink = std::function<void(std::string_view line)>;

// The application log (write_shell_log).
LogSink app_log_sink();

// Size above which the log is started afresh when it is opened.
inline constexpr long long kShellLogLimit = 1'000'000;

// One open log file. Lines are written whole under one lock, unbuffered, so a line is in the
// system's file cache when the call returns.
class ShellLog {
public:
    explicit ShellLog(int fd) : m_fd(fd) {}
    ~ShellLog();
    ShellLog(const ShellLog&) = delete;
    ShellLog& operator=(const ShellLog&) = delete;
    void write_line(std::string_view message);

private:
    std::mutex m_mutex;
    int m_fd;
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The user's home folder: HOME, or none when it is unset or empty (an empty one would turn
// every "~/x" into "/x", a place of the whole system's).
std::optional<std::string> home_folder(const EnvLookup& env);

// The log folder: $XDG_STATE_HOME/Corvantile, else ~/.local/state/Corvantile. Without a home
// folder (home_folder) there is no log at all, whatever XDG_STATE_HOME says.
std::optional<std::string> shell_log_folder(const EnvLookup& env);

// Opens (creating the folder) the log at the path that `env` leads to; nullptr when that
// fails. Truncates a file larger than kShellLogLimit, else appends.
std::unique_ptr<ShellLog> open_shell_log(const EnvLookup& env);

// The process environment, for open_shell_log and friends.
std::optional<std::string> process_env(const char* name);

} // namespace corvantile
