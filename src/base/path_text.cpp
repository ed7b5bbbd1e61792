#include "base/path_text.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace corvantile {

namespace {

// The folders that belong to the system, in the order they are tested. The macOS names stay:
// they cost nothing here and keep one list for every desktop the page may come from.
constexpr std::array<std::string_view, 20> kSystemFolders = {
    "/system", "/library", "/usr",   "/bin",   "/sbin",   "/etc",          "/private",
    "/var",    "/boot",    "/proc",  "/sys",   "/dev",    "/opt/homebrew", "/tmp",
    "/run",    "/lib",     "/lib32", "/lib64", "/libx32", "/snap"};

// Inside the system folders above, where the user's own files lie: removable disks.
constexpr std::array<std::string_view, 1> kUsableInside = {"/run/media"};

constexpr std::array<std::string_view, 4> kWindowsFolders = {
    "\\windows", "\\program files", "\\program files (x86)", "\\programdata"};

// Folding ASCII letters is enough: every name above is ASCII, and no other character lowers
// onto one of their letters (the Kelvin sign lowers onto "k", which none of them holds).
std::string fold_ascii(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return folded;
}

bool has_no_parent(std::string_view path) {
    return path.find_first_not_of('/') == std::string_view::npos; // "", "/", "//", ...
}

// `inner` is `outer` or lies inside it, on the text.
bool is_at_or_inside(std::string_view inner, std::string_view outer) {
    return inner == outer ||
           (inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/');
}

// At least two components: "/home/me", "/var/home/me", not "/" or "/usr".
bool is_deep_enough_for_a_home(std::string_view home) {
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    return home.starts_with('/') && home.find('/', 1) != std::string_view::npos &&
           home.find('/', 1) + 1 < home.size();
}

} // namespace

std::optional<std::string> canonical_home() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return std::nullopt;
    char* resolved = ::realpath(home, nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string text = resolved;
    std::free(resolved);
    return text;
}

namespace {

bool is_usable_place(std::string_view path, const std::optional<std::string>& home) {
    if (home && is_deep_enough_for_a_home(*home) && is_at_or_inside(path, *home))
        return true;
    const std::string text = fold_ascii(utf8::lossy(path));
    return std::any_of(kUsableInside.begin(), kUsableInside.end(),
                       [&](std::string_view place) { return is_at_or_inside(text, place); });
}

} // namespace

bool is_system_path(std::string_view path, const std::optional<std::string>& home) {
    if (has_no_parent(path))
        return true;
    if (is_usable_place(path, home))
        return false;
    const std::string text = fold_ascii(utf8::lossy(path));
    const std::string_view view = text;
    for (std::string_view folder : kSystemFolders) {
        if (view == folder ||
            (view.starts_with(folder) && view.size() > folder.size() && view[folder.size()] == '/'))
            return true;
    }
    for (std::string_view folder : kWindowsFolders) {
        if (view.ends_with(folder) || view.find(std::string(folder) + "\\") != std::string::npos)
            return true;
    }
    return false;
}

Json picked_path_answer(const std::optional<std::string>& path) {
    if (!path)
        return nullptr;
    return utf8::lossy(*path);
}

void take_chars(std::string& out, std::string_view source, std::size_t count) {
    if (utf8::is_valid(source)) {
        out += utf8::cut_chars(source, count);
        return;
    }
    const std::string text = utf8::lossy(source);
    out += utf8::cut_chars(text, count);
}

} // namespace corvantile
