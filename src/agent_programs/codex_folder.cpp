/*
 * Works out where Codex keeps its settings, deletes stale run profiles from a given folder and
 * reads the default model out of config.toml. The choice of folder and the parsing work on plain
 * values and text, while thin functions around them fetch the environment and the file. The model
 * lookup does not go through the login shell: it relies on the lookup it is handed. No state is
 * kept between calls, and failures show up as an empty optional or a skipped entry.
 */
#include "agent_programs/codex_folder.hpp"

#include "agent_programs/login_shell_env.hpp"
#include "agent_programs/model_id.hpp"
#include "base/folder_entries.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

constexpr std::string_view kProfilePrefix = "corvantile-run-";
constexpr std::string_view kProfileSuffix = ".config.toml";
constexpr auto kProfileMaxAge = std::chrono::hours(8);

bool is_blank(std::string_view text) {
    return utf8::trim(text).empty();
}

// The cast is needed because system_clock may tick more coarsely than a nanosecond, and the sum
// would then not convert by itself.
std::chrono::system_clock::time_point modified_at(const struct stat& st) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

} // namespace

std::optional<std::string> choose_codex_home(const std::optional<std::string>& login_value,
                                             const std::optional<std::string>& desktop_value,
                                             const std::optional<std::string>& home) {
    std::optional<std::string> chosen;
    if (login_value && utf8::is_valid(*login_value) && !is_blank(*login_value))
        chosen = *login_value;
    else if (desktop_value && utf8::is_valid(*desktop_value) && !is_blank(*desktop_value))
        chosen = *desktop_value;
    else if (home && !home->empty())
        chosen = join_path(*home, ".codex");
    // Checked after the choice, so a relative path does not fall through to the next source: a
    // login value of "codex" gives none even when the desktop's is "/srv/codex".
    if (!chosen || chosen->empty() || chosen->front() != '/')
        return std::nullopt;
    return chosen;
}

std::optional<std::string> codex_home(LoginShellEnv& login_env) {
    const EnvMap login = login_env.get();
    auto found = login.find("CODEX_HOME");
    return choose_codex_home(found == login.end() ? std::nullopt
                                                  : std::optional<std::string>(found->second),
                             process_env("CODEX_HOME"), process_env("HOME"));
}

// The prefix holds no "." and the suffix begins with one, so they cannot overlap: the shortest
// match is "corvantile-run-.config.toml".
bool is_codex_profile_name(std::string_view name) {
    return name.size() >= kProfilePrefix.size() && name.starts_with(kProfilePrefix) &&
           name.ends_with(kProfileSuffix);
}

void remove_old_codex_profiles(const std::string& folder,
                               std::chrono::system_clock::time_point now) {
    for_each_folder_entry(folder, [&](int folder_fd, std::string_view name) {
        if (!utf8::is_valid(name) || !is_codex_profile_name(name))
            return;
        const std::string entry(name);
        struct stat st {};
        // Links are not followed, so a link shows its own type and fails the regular-file test.
        // Check and removal both go through the folder's descriptor, so they act on the same
        // folder even if its path is renamed meanwhile.
        if (::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return;
        const auto modified = modified_at(st);
        if (modified <= now && now - modified > kProfileMaxAge)
            ::unlinkat(folder_fd, entry.c_str(), 0);
    });
}

std::optional<std::string> codex_default_model_in(std::string_view config_text) {
    // The views below point into this local copy, which is why the result is returned as a string
    // of its own.
    const std::string text = utf8::lossy(config_text);
    std::string_view rest(text);
    while (!rest.empty()) {
        // On a last line without a newline, end is npos: substr takes all that is left, and rest
        // becomes empty, which ends the loop.
        const size_t end = rest.find('\n');
        std::string_view line = utf8::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        // Only keys before the first table are Codex's own settings.
        if (line.front() == '[')
            return std::nullopt;
        if (!line.starts_with("model"))
            continue;
        // For `model = "abc"` this leaves `= "abc"`; dropping the "=", the blanks and the quotes
        // then gives abc.
        std::string_view after = utf8::trim(line.substr(5));
        if (after.empty() || after.front() != '=')
            continue; // model_provider = ..., modelx = ...
        std::string_view value = utf8::trim(after.substr(1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\''))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\''))
            value.remove_suffix(1);
        // The first model line settles the answer: an unusable id ends the search, and later lines
        // are not tried.
        if (!is_usable_model_id(value))
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> codex_default_model(const EnvLookup& env) {
    std::optional<std::string> folder = env("CODEX_HOME");
    if (!folder || folder->empty()) {
        auto home = env("HOME");
        if (!home || home->empty())
            return std::nullopt;
        folder = join_path(*home, ".codex");
    }
    // Opened without waiting and judged by its descriptor: a FIFO or device put there would
    // hold detection up for good. Only keys before the first table count, so the first MiB is
    // read and no more.
    constexpr std::size_t kReadAtMost = 1 << 20;
    const std::string path = join_path(*folder, "config.toml");
    // O_CLOEXEC keeps the descriptor out of children that other threads start meanwhile, and
    // O_NOCTTY keeps a terminal opened here from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.resize(kReadAtMost);
        std::size_t got = 0;
        // A read may return less than was asked for, so this goes on until the buffer is full, the
        // file ends or an error comes; an interrupted read is tried again.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // Cuts off the zero-filled tail that was not read: a 300-byte file leaves 300 bytes for
        // the parser.
        text.resize(got);
    }
    ::close(fd);
    return codex_default_model_in(text);
}

} // namespace corvantile
