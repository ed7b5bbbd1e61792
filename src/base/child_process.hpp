#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace corvantile {

// What one of the child's standard streams is connected to.
enum class ChildStdio {
    kNull,    // /dev/null
    kPipe,    // a pipe whose other end the Child hands out
    kInherit, // the desktop's own descriptor
};

// Where the child lives among processes. Either way it leads a process group of its own, so
// one kill(-pgid) reaches everything it started that stayed in the group.
enum class ChildSession {
    // setsid(): no controlling terminal, so nothing it starts (ssh, git's credential prompt, a
    // shell's job control) can open /dev/tty and wait for a person who is not there.
    kNewSession,
    // setpgid(0, 0): keeps the desktop's terminal, if it has one.
    kNewGroup,
};

// A child process as its caller prepares it: program, arguments, environment changes,
// working folder, standard streams and session. Nothing runs until Child::spawn. Unless told
// otherwise every standard stream is on /dev/null and the child gets a session of its own.
class ChildCommand {
public:
    explicit ChildCommand(std::string program) : m_program(std::move(program)) {}

    ChildCommand& arg(std::string value);
    ChildCommand& args(const std::vector<std::string>& values);

    // The child starts from the desktop's own environment (or an empty one after
    // clear_env) with these changes laid over it; the last change to a name wins.
    ChildCommand& set_env(std::string name, std::string value);
    ChildCommand& remove_env(std::string name);
    ChildCommand& clear_env();

    ChildCommand& working_dir(std::string folder);
    ChildCommand& stdin_mode(ChildStdio mode);
    ChildCommand& stdout_mode(ChildStdio mode);
    ChildCommand& stderr_mode(ChildStdio mode);
    ChildCommand& session(ChildSession mode);

    const std::string& program() const { return m_program; }
    const std::vector<std::string>& arguments() const { return m_args; }
    const std::optional<std::string>& working_folder() const { return m_working_dir; }
    ChildStdio stdin_stdio() const { return m_stdin; }
    ChildStdio stdout_stdio() const { return m_stdout; }
    ChildStdio stderr_stdio() const { return m_stderr; }
    ChildSession session_mode() const { return m_session; }

    // The child's environment as NAME=value entries: `base` (a NULL-terminated list such as
    // `environ`; entries without "=" are dropped) with the changes applied. Sorted by name.
    std::vector<std::string> environment(const char* const* base) const;

private:
    std::string m_program;
    std::vector<std::string> m_args;
    std::optional<std::string> m_working_dir;
    bool m_clear_env = false;
    std::map<std::string, std::optional<std::string>> m_env_changes;
    ChildStdio m_stdin = ChildStdio::kNull;
    ChildStdio m_stdout = ChildStdio::kNull;
    ChildStdio m_stderr = ChildStdio::kNull;
    ChildSession m_session = ChildSession::kNewSession;
};

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    // Success means exit code 0; any other code and any death by signal is not success.
    bool success() const { return code == 0; }
    static ExitStatus from_wait_status(int status);
    bool operator==(const ExitStatus&) const = default;
};

// Finds `program` as execvp would, but in the PATH of the child's environment (`env`, as
// NAME=value entries) rather than the desktop's: a name with a "/" is used as it is; an unset
// PATH means the system's default search path; empty (relative) entries are skipped, so a
// name never resolves in the working folder. Answers the path of the first executable
// regular file, or nothing.
std::optional<std::string> find_program(const std::string& program,
                                        const std::vector<std::string>& env);

// One started child process. The exit status is cached once the child is reaped; signals are
// sent only while it is not reaped (through a pidfd where the kernel has them), so a recycled
// process id is never hit. Thread-safe: one thread may wait while another signals.
class Child {
public:
    // Starts the command. The error sentence is the system's description of why it could not
    // start (missing program, working folder, permission, ...), or says which part of the
    // command holds a NUL byte: the system would cut such a text short, so nothing starts.
    static Result<Child> spawn(const ChildCommand& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    // A child still running when its owner drops it is killed with its group and reaped, so
    // it never lingers as a zombie.
    ~Child();

    pid_t pid() const;
    // A descriptor that becomes readable when the child ends (its pidfd), for poll loops; -1
    // on kernels without pidfds. Owned by the Child.
    int exit_fd() const;

    // The desktop's ends of the pipes asked for (an invalid UniqueFd otherwise); each can be
    // taken once. The stdin end is non-blocking (write with write_all_fd); the output ends
    // are blocking.
    UniqueFd take_stdin();
    UniqueFd take_stdout();
    UniqueFd take_stderr();

    // Reaps the child if it has ended, without blocking. Nothing while it runs; an error
    // sentence when the system cannot tell.
    Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the child ends and reaps it.
    Result<ExitStatus> wait();
    // Blocks at most `limit`; nothing when the child is still running then.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

    // The cached status once reaped.
    std::optional<ExitStatus> status() const;

    // Sends `sig` to the child itself. False when it is already reaped or the system refused.
    bool signal(int sig);
    // Sends `sig` to the child's whole process group. Only while the child is not reaped: a
    // reaped leader's group id may belong to someone else's group by now.
    bool signal_group(int sig);
    // SIGKILL to the group and the child, then reaps it. Errors are ignored.
    void kill_and_reap();

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Writes all of `bytes` to a pipe (made non-blocking here), waiting at most `limit` in all
// for a reader that does not read. Any thread. Needs SIGPIPE ignored in the process (as
// prepare_process does), so a vanished reader is an EPIPE error rather than the end of the
// desktop.
Result<void> write_all_fd(int fd, std::string_view bytes, std::chrono::milliseconds limit);

} // namespace corvantile
