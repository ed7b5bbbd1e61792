/*
 * Captures selected variables from the user's login shell and lays them over child commands.
 * LoginShellEnv::get runs the capture under its mutex: the shell prints its environment between
 * two markers, parse_env_listing filters the listing, and only a success is cached. apply takes a
 * copy of that map and passes it to apply_login_env_to, which sets the general names and then the
 * program's own row. The same name tables drive the filter and the setting, so a name added to a
 * table is both captured and passed on.
 */
#include "agent_programs/login_shell_env.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace corvantile {

namespace {

// Proxy names appear in both cases because environment names are case-sensitive and programs
// differ in the spelling they read.
constexpr std::array<std::string_view, 13> kLoginShellVars = {
    "PATH",        "SSH_AUTH_SOCK", "HTTPS_PROXY",         "https_proxy",
    "HTTP_PROXY",  "http_proxy",    "ALL_PROXY",           "all_proxy",
    "NO_PROXY",    "no_proxy",      "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE",
    "SSL_CERT_DIR"};

constexpr std::string_view kClaudeVars[] = {"CLAUDE_CONFIG_DIR", "CLAUDE_CODE_OAUTH_TOKEN"};
constexpr std::string_view kCodexVars[] = {"CODEX_HOME"};
constexpr std::string_view kGrokVars[] = {"GROK_HOME"};
constexpr std::string_view kHermesVars[] = {"HERMES_HOME"};
// Rows may overlap; XDG_CONFIG_HOME is also in the pool and copilot rows. The capture keeps the
// names of all rows, so one cached map serves every program, and the row is chosen only when a
// child is prepared.
constexpr std::string_view kOpencodeVars[] = {"OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR",
                                              "OPENCODE_DB",     "XDG_CONFIG_HOME",
                                              "XDG_DATA_HOME",   "XDG_STATE_HOME"};
constexpr std::string_view kQwenVars[] = {"QWEN_HOME", "QWEN_RUNTIME_DIR"};
constexpr std::string_view kOmpVars[] = {"PI_CODING_AGENT_DIR", "PI_CONFIG_DIR", "OMP_PROFILE"};
constexpr std::string_view kPoolVars[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"};
constexpr std::string_view kDshVars[] = {"DSH_HOME"};
constexpr std::string_view kPiVars[] = {"PI_CODING_AGENT_DIR", "PI_CODING_AGENT_SESSION_DIR"};
constexpr std::string_view kDroidVars[] = {"FACTORY_HOME_OVERRIDE"};
constexpr std::string_view kOpenclawVars[] = {"OPENCLAW_HOME", "OPENCLAW_STATE_DIR",
                                              "OPENCLAW_CONFIG_PATH", "OPENCLAW_PROFILE"};
constexpr std::string_view kCopilotVars[] = {"COPILOT_HOME", "GH_CONFIG_DIR", "GH_HOST",
                                             "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
constexpr std::string_view kClineVars[] = {"CLINE_DIR", "CLINE_DATA_DIR"};

// Indexed by Harness.
constexpr std::array<std::span<const std::string_view>, 14> kHarnessHomeVars = {
    kClaudeVars, kCodexVars, kGrokVars, kHermesVars, kOpencodeVars, kQwenVars,    kOmpVars,
    kPoolVars,   kDshVars,   kPiVars,   kDroidVars,  kOpenclawVars, kCopilotVars, kClineVars};

// An inclusive limit, measured after decoding: a value of 32,768 bytes is kept, and one of 32,769
// is dropped whole, not cut.
constexpr size_t kMaxValueBytes = 32'768;

constexpr std::string_view kFailureLine =
    "local-agent: could not read the login shell's environment";

// The markers set the listing apart from whatever the start-up files print. `env -0` ends each
// entry with a NUL, so values with line breaks survive, and the full path bypasses an alias or
// function named env.
std::string capture_script() {
    const std::string marker = "'" + std::string(kShellEnvMarker) + "'";
    return "printf '%s' " + marker + "; /usr/bin/env -0; printf '%s' " + marker;
}

// The size from sysconf is a hint and can be -1, hence the fallback of 16384. ERANGE means the
// buffer was too small, so it doubles and tries again: 16384 reaches 1,048,576 after six
// doublings, and a further ERANGE there gives none.
std::optional<std::string> passwd_shell() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user without an entry is reported as rc 0 with `found` null, so both have to be
        // tested.
        if (rc != 0 || !found || !found->pw_shell)
            return std::nullopt;
        // pw_shell points into `buffer`, which is gone on return, so the text is copied.
        return std::string(found->pw_shell);
    }
}

// Passes on empty pieces too: "a::b" gives "a", "" and "b", and an empty list gives one empty
// piece. The `<=` lets a trailing separator yield its last empty piece; after the final piece
// `pos` is size + 1, which ends the loop.
template <class F> void for_each_entry(std::string_view list, char separator, F&& fn) {
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(separator, pos);
        if (end == std::string_view::npos)
            end = list.size();
        fn(list.substr(pos, end - pos));
        pos = end + 1;
    }
}

} // namespace

std::span<const std::string_view> login_shell_vars() {
    return kLoginShellVars;
}

std::span<const std::string_view> harness_home_vars(Harness harness) {
    return kHarnessHomeVars[static_cast<size_t>(harness)];
}

bool is_kept_login_shell_name(std::string_view name) {
    if (std::find(kLoginShellVars.begin(), kLoginShellVars.end(), name) != kLoginShellVars.end())
        return true;
    for (auto row : kHarnessHomeVars) {
        if (std::find(row.begin(), row.end(), name) != row.end())
            return true;
    }
    return false;
}

std::string choose_login_shell(const std::optional<std::string>& shell_variable,
                               const std::optional<std::string>& passwd_entry) {
    if (shell_variable && utf8::is_valid(*shell_variable))
        return *shell_variable;
    // An empty shell field in the password database means the system's /bin/sh.
    if (passwd_entry && !passwd_entry->empty() && utf8::is_valid(*passwd_entry))
        return *passwd_entry;
    return "/bin/sh";
}

// Tests SHELL first so that the password database is read only when the variable is unusable.
std::string login_shell_program() {
    auto variable = process_env("SHELL");
    if (variable && utf8::is_valid(*variable))
        return *variable;
    return choose_login_shell(std::nullopt, passwd_shell());
}

std::optional<EnvMap> parse_env_listing(std::string_view shell_output) {
    const std::string text = utf8::lossy(shell_output);
    const size_t first = text.find(kShellEnvMarker);
    if (first == std::string::npos)
        return std::nullopt;
    // The second search starts past the first marker, or it would find that same marker again.
    const size_t begin = first + kShellEnvMarker.size();
    const size_t end = text.find(kShellEnvMarker, begin);
    if (end == std::string::npos)
        return std::nullopt;
    EnvMap env;
    for_each_entry(
        std::string_view(text).substr(begin, end - begin), '\0', [&](std::string_view entry) {
            // The first '=' splits the entry, so "A=b=c" has the value "b=c". The NUL after the
            // last entry leaves an empty piece, which has no '=' and is skipped.
            const size_t eq = entry.find('=');
            if (eq == std::string_view::npos)
                return;
            std::string_view name = entry.substr(0, eq);
            std::string_view value = entry.substr(eq + 1);
            // An empty value counts as not set, so applying the map later leaves the child's
            // existing value of that name alone.
            if (!is_kept_login_shell_name(name) || value.empty() || value.size() > kMaxValueBytes)
                return;
            env[std::string(name)] = std::string(value);
        });
    return env;
}

// A map holding PATH and CODEX_HOME ends the line with ["CODEX_HOME", "PATH"]; an empty map ends
// it with [].
std::string login_shell_names_line(const EnvMap& env) {
    std::string line = "local-agent: login shell sets [";
    bool first = true;
    for (const auto& [name, value] : env) {
        if (!first)
            line += ", ";
        first = false;
        line += '"';
        line += name;
        line += '"';
    }
    line += ']';
    return line;
}

// For example, "/a:bin:/b:/a" merged with the desktop's "/b:/c:" gives "/a:/b:/a:/c". The login
// shell's folders come first, so its programs win a lookup.
std::string merge_search_path(std::string_view login_path,
                              const std::optional<std::string>& desktop_path) {
    // A relative entry (".", "bin", or the empty entry that means ".") would make the child
    // run whatever program of that name the run folder holds.
    auto usable = [](std::string_view entry) { return !entry.empty() && entry.front() == '/'; };
    std::vector<std::string_view> entries;
    for_each_entry(login_path, ':', [&](std::string_view entry) {
        if (usable(entry))
            entries.push_back(entry);
    });
    if (desktop_path) {
        for_each_entry(*desktop_path, ':', [&](std::string_view entry) {
            if (usable(entry) && std::find(entries.begin(), entries.end(), entry) == entries.end())
                entries.push_back(entry);
        });
    }
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            joined += ':';
        joined += entries[i];
    }
    return joined;
}

void apply_login_env_to(ChildCommand& command, std::optional<Harness> harness, const EnvMap& login,
                        const std::optional<std::string>& desktop_path) {
    auto apply_name = [&](std::string_view name) {
        auto it = login.find(std::string(name));
        if (it == login.end())
            return;
        if (name == "PATH")
            command.set_env(it->first, merge_search_path(it->second, desktop_path));
        else
            command.set_env(it->first, it->second);
    };
    for (auto name : kLoginShellVars)
        apply_name(name);
    if (harness) {
        for (auto name : harness_home_vars(*harness))
            apply_name(name);
    }
}

LoginShellSettings LoginShellSettings::from_process() {
    LoginShellSettings settings;
    settings.shell = login_shell_program();
    auto path = process_env("PATH");
    // With PATH unset or not valid UTF-8, desktop_path stays empty and the merge uses the login
    // shell's entries alone.
    if (path && utf8::is_valid(*path))
        settings.desktop_path = std::move(path);
    settings.log = [](std::string_view line) { write_shell_log(line); };
    return settings;
}

EnvMap LoginShellEnv::get() {
    std::lock_guard lock(m_mutex);
    if (m_cached)
        return *m_cached;
    // Counted before the attempt, so failed captures are included.
    ++m_captures;
    auto captured = capture();
    if (!captured)
        return {};
    // A successful capture that kept no names is cached as well, and is not repeated.
    m_cached = std::move(captured);
    return *m_cached;
}

// The lock is already released when the command is edited, since get returned a copy. An empty map
// leaves the command as it was.
void LoginShellEnv::apply(ChildCommand& command, std::optional<Harness> harness) {
    const EnvMap login = get();
    if (login.empty())
        return;
    apply_login_env_to(command, harness, login, m_settings.desktop_path);
}

// Takes the same lock as get, so it waits for a capture in progress.
int LoginShellEnv::captures_run() const {
    std::lock_guard lock(m_mutex);
    return m_captures;
}

// Runs with m_mutex held by get.
std::optional<EnvMap> LoginShellEnv::capture() {
    // An interactive login shell reads the same start-up files as the user's terminal, which
    // is where agent programs' settings and PATH additions live. run_with_timeout starts it in
    // a session of its own with no terminal, so nothing in those files can wait for a
    // keyboard, and its time-out kills the whole process group.
    ChildCommand command(m_settings.shell);
    command.args({"-i", "-l", "-c", capture_script()});
    for (const auto& [name, value] : m_settings.shell_env)
        command.set_env(name, value);
    auto output = run_with_timeout(std::move(command), m_settings.timeout, m_settings.limits);
    std::optional<EnvMap> env;
    if (output)
        env = parse_env_listing(output->stdout_bytes);
    // The log callback runs under that lock too, so it must not call get, apply or captures_run on
    // this object: std::mutex is not recursive.
    if (m_settings.log)
        m_settings.log(env ? login_shell_names_line(*env) : std::string(kFailureLine));
    return env;
}

} // namespace corvantile
