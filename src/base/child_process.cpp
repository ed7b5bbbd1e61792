#include "base/child_process.hpp"

#include "base/write_deadline.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace corvantile {

namespace {

std::string system_text(int err) {
    return std::system_category().message(err);
}

// Milliseconds for poll(2), rounded up so a wait never ends a little before its deadline and
// spins.
int poll_ms(std::chrono::steady_clock::duration left) {
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

bool set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return (flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec from birth: a pipe made while another thread spawns must not leak into
    // that other child, or its reader would never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return make_error(system_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A posix_spawn settings object, destroyed with its owner when its init succeeded.
template <class T, int (*Init)(T*), int (*Destroy)(T*)> class SpawnObject {
public:
    SpawnObject() { m_rc = Init(&m_value); }
    ~SpawnObject() {
        if (m_rc == 0)
            Destroy(&m_value);
    }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    T* get() { return &m_value; }
    int init_error() const { return m_rc; }

private:
    T m_value;
    int m_rc;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Connects descriptor `target` of the child as asked; `pipe_end` is the child's end of the
// pipe when the mode is kPipe.
int add_stdio(posix_spawn_file_actions_t* actions, int target, ChildStdio mode, int pipe_end) {
    switch (mode) {
    case ChildStdio::kNull:
        return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                                  target == 0 ? O_RDONLY : O_WRONLY, 0);
    case ChildStdio::kPipe:
        // dup2 clears close-on-exec on the copy; the original is closed by closefrom.
        return ::posix_spawn_file_actions_adddup2(actions, pipe_end, target);
    case ChildStdio::kInherit:
        return 0;
    }
    return EINVAL;
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_send_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The system reads each of these texts only up to its first NUL: "main\0--evil" would reach
// the program as "main", a quietly different command than the one asked for. Such a command
// is refused whole.
std::optional<std::string> nul_refusal(const ChildCommand& command,
                                       const std::vector<std::string>& env) {
    auto holds_nul = [](std::string_view text) {
        return text.find('\0') != std::string_view::npos;
    };
    if (holds_nul(command.program()))
        return "the program name holds a NUL byte";
    for (const auto& a : command.arguments())
        if (holds_nul(a))
            return "an argument holds a NUL byte";
    // Neither the name nor the value is repeated: a value may be a secret.
    for (const auto& e : env)
        if (holds_nul(e))
            return "an environment entry holds a NUL byte";
    if (command.working_folder() && holds_nul(*command.working_folder()))
        return "the working folder holds a NUL byte";
    return std::nullopt;
}

std::string default_search_path() {
    size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0)
        return "/bin:/usr/bin";
    std::string path(n, '\0');
    ::confstr(_CS_PATH, path.data(), n);
    path.resize(n - 1);
    return path;
}

} // namespace

ChildCommand& ChildCommand::arg(std::string value) {
    m_args.push_back(std::move(value));
    return *this;
}

ChildCommand& ChildCommand::args(const std::vector<std::string>& values) {
    m_args.insert(m_args.end(), values.begin(), values.end());
    return *this;
}

ChildCommand& ChildCommand::set_env(std::string name, std::string value) {
    m_env_changes[std::move(name)] = std::move(value);
    return *this;
}

ChildCommand& ChildCommand::remove_env(std::string name) {
    m_env_changes[std::move(name)] = std::nullopt;
    return *this;
}

ChildCommand& ChildCommand::clear_env() {
    m_clear_env = true;
    m_env_changes.clear();
    return *this;
}

ChildCommand& ChildCommand::working_dir(std::string folder) {
    m_working_dir = std::move(folder);
    return *this;
}

ChildCommand& ChildCommand::stdin_mode(ChildStdio mode) {
    m_stdin = mode;
    return *this;
}

ChildCommand& ChildCommand::stdout_mode(ChildStdio mode) {
    m_stdout = mode;
    return *this;
}

ChildCommand& ChildCommand::stderr_mode(ChildStdio mode) {
    m_stderr = mode;
    return *this;
}

ChildCommand& ChildCommand::session(ChildSession mode) {
    m_session = mode;
    return *this;
}

std::vector<std::string> ChildCommand::environment(const char* const* base) const {
    std::map<std::string, std::string> env;
    if (!m_clear_env && base != nullptr) {
        for (const char* const* entry = base; *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            auto eq = text.find('=');
            if (eq == std::string_view::npos || eq == 0)
                continue;
            // The first entry of a name is the one getenv sees.
            env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
    }
    for (const auto& [name, value] : m_env_changes) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

ExitStatus ExitStatus::from_wait_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status))
        out.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        out.signal = WTERMSIG(status);
    return out;
}

std::optional<std::string> find_program(const std::string& program,
                                        const std::vector<std::string>& env) {
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos)
        return program;
    std::string search = default_search_path();
    for (const auto& entry : env) {
        if (entry.starts_with("PATH=")) {
            search = entry.substr(5);
            break;
        }
    }
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        std::string folder = search.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate = folder + "/" + program;
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

struct Child::State {
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd in;
    UniqueFd out;
    UniqueFd err;
    mutable std::mutex mutex;
    std::optional<ExitStatus> status;
    // Someone else reaped the child (waitpid said ECHILD): its id is no longer ours to signal.
    bool lost = false;

    bool can_signal() const { return !status && !lost; }
};

Child::Child(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child old(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

Child::~Child() {
    if (!m_state)
        return;
    bool running;
    {
        std::lock_guard lock(m_state->mutex);
        running = m_state->can_signal();
    }
    if (running)
        kill_and_reap();
}

Result<Child> Child::spawn(const ChildCommand& command) {
    std::vector<std::string> env = command.environment(environ);
    if (auto refusal = nul_refusal(command, env))
        return make_error(*refusal);
    auto path = find_program(command.program(), env);
    if (!path)
        return make_error(system_text(ENOENT));

    Pipe in, out, err;
    const std::pair<ChildStdio, Pipe*> streams[] = {{command.stdin_stdio(), &in},
                                                    {command.stdout_stdio(), &out},
                                                    {command.stderr_stdio(), &err}};
    for (const auto& [mode, pipe] : streams) {
        if (mode != ChildStdio::kPipe)
            continue;
        auto made = make_pipe();
        if (!made)
            return make_error(made.error());
        *pipe = std::move(made.value());
    }

    FileActions actions;
    SpawnAttr attr;
    if (actions.init_error() != 0)
        return make_error(system_text(actions.init_error()));
    if (attr.init_error() != 0)
        return make_error(system_text(attr.init_error()));

    int rc = add_stdio(actions.get(), 0, command.stdin_stdio(), in.read.get());
    if (rc == 0)
        rc = add_stdio(actions.get(), 1, command.stdout_stdio(), out.write.get());
    if (rc == 0)
        rc = add_stdio(actions.get(), 2, command.stderr_stdio(), err.write.get());
    if (rc == 0 && command.working_folder())
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(),
                                                    command.working_folder()->c_str());
    // Descriptors the desktop opened without close-on-exec (by libraries, say) stay out of
    // the child.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // Handlers do not survive exec but ignored signals and the mask do: the desktop ignores
    // SIGPIPE, and a child that inherited that would never die of a closed pipe.
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t empty;
    sigemptyset(&empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.session_mode() == ChildSession::kNewSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;
        if (rc == 0)
            rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
    }
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(attr.get(), &empty);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(attr.get(), flags);
    if (rc != 0)
        return make_error(system_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program().c_str()));
    for (const auto& a : command.arguments())
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // glibc's posix_spawn reports a failed chdir or exec as its result, so a missing program
    // is an error here and never a child that exits 127.
    rc = ::posix_spawn(&pid, path->c_str(), actions.get(), attr.get(), argv.data(), envp.data());
    if (rc != 0)
        return make_error(system_text(rc));

    auto state = std::make_unique<State>();
    state->pid = pid;
    // The child is not reaped until we reap it, so its id still names it here.
    state->pidfd.reset(pidfd_open(pid));
    state->in = std::move(in.write);
    state->out = std::move(out.read);
    state->err = std::move(err.read);
    if (state->in) {
        set_nonblocking(state->in.get());
        // A larger buffer lets a long first message go in without waiting for the child to
        // start reading. Best effort: the system may cap it.
        ::fcntl(state->in.get(), F_SETPIPE_SZ, 1 << 20);
    }
    return Child(std::move(state));
}

pid_t Child::pid() const {
    return m_state->pid;
}
int Child::exit_fd() const {
    return m_state->pidfd.get();
}

UniqueFd Child::take_stdin() {
    std::lock_guard lock(m_state->mutex);
    return std::move(m_state->in);
}

UniqueFd Child::take_stdout() {
    std::lock_guard lock(m_state->mutex);
    return std::move(m_state->out);
}

UniqueFd Child::take_stderr() {
    std::lock_guard lock(m_state->mutex);
    return std::move(m_state->err);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->status)
        return m_state->status;
    if (m_state->lost)
        return make_error(system_text(ECHILD));
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(m_state->pid, &raw, WNOHANG);
        if (r == m_state->pid) {
            m_state->status = ExitStatus::from_wait_status(raw);
            return m_state->status;
        }
        if (r == 0)
            return std::optional<ExitStatus>{};
        if (errno == EINTR)
            continue;
        int err = errno;
        if (err == ECHILD)
            m_state->lost = true;
        return make_error(system_text(err));
    }
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto now_status = try_wait();
        if (!now_status || now_status.value())
            return now_status;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return std::optional<ExitStatus>{};
        // The pidfd turns readable at the child's exit; without one, look again every 50 ms.
        // The lock is not held here, so other threads can signal meanwhile.
        int fd = exit_fd();
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, poll_ms(left));
        } else {
            ::poll(nullptr, 0, std::min(poll_ms(left), 50));
        }
    }
}

Result<ExitStatus> Child::wait() {
    for (;;) {
        auto r = wait_for(std::chrono::hours(1));
        if (!r)
            return make_error(r.error());
        if (r.value())
            return *r.value();
    }
}

std::optional<ExitStatus> Child::status() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->status;
}

bool Child::signal(int sig) {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->can_signal())
        return false;
    if (m_state->pidfd) {
        if (pidfd_send_signal(m_state->pidfd.get(), sig) == 0)
            return true;
        if (errno != ENOSYS)
            return false;
    }
    // Safe without a pidfd too: the lock keeps try_wait from reaping meanwhile, and an
    // unreaped child's id cannot be reused.
    return ::kill(m_state->pid, sig) == 0;
}

bool Child::signal_group(int sig) {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->can_signal())
        return false;
    // The child leads its group (setsid or setpgid(0, 0)), so the group id is its pid.
    return ::kill(-m_state->pid, sig) == 0;
}

void Child::kill_and_reap() {
    signal_group(SIGKILL);
    signal(SIGKILL);
    (void)wait();
}

Result<void> write_all_fd(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    return write_all_fd(fd, bytes, WriteDeadline{limit});
}

Result<void> write_all_fd(int fd, std::string_view bytes, const WriteDeadline& wait) {
    if (!set_nonblocking(fd))
        return make_error(system_text(errno));
    auto deadline = std::chrono::steady_clock::now() + wait.limit;
    if (wait.written)
        *wait.written = 0;
    while (!bytes.empty()) {
        if (wait.cancelled && wait.cancelled->load())
            return make_error(std::string(wait.cancelled_text));
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            if (wait.written)
                *wait.written += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return make_error("failed to write whole buffer");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return make_error(system_text(errno));
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return make_error(std::string(wait.timed_out_text));
        pollfd polled[2] = {{fd, POLLOUT, 0}, {wait.wake_fd, POLLIN, 0}};
        ::poll(polled, wait.wake_fd >= 0 ? 2 : 1, poll_ms(left));
    }
    return {};
}

} // namespace corvantile
