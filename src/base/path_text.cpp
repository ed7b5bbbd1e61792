#include "base/path_text.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>

namespace corvantile {

namespace {

// The folders that belong to the system, in the order they are tested. The macOS names stay:
// they cost nothing here and keep one list for every desktop the page may come from.
constexpr std::array<std::string_view, 20> kSystemFolders = {
    "/system", "/library", "/usr",   "/bin",   "/sbin",   "/etc",          "/private",
    "/var",    "/boot",    "/proc",  "/sys",   "/dev",    "/opt/homebrew", "/tmp",
    "/run",    "/lib",     "/lib32", "/lib64", "/libx32", "/snap"};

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

} // namespace

bool is_system_path(std::string_view path) {
    if (has_no_parent(path))
        return true;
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
