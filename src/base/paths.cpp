#include "base/paths.hpp"

#include <filesystem>

namespace corvantile {

std::string path_key(std::string_view path) {
    std::string key;
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute)
        key.push_back('/'); // (assigning "/" trips GCC 12's -Wrestrict false positive at -O2)
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        const size_t start = pos;
        std::string_view component = path.substr(start, end - start);
        pos = end + 1;
        if (component.empty())
            continue;
        // "./x" and "x" name the same file, but a leading "." is how a relative path says
        // "here", so it stays part of the path's identity as it does in the path grammar.
        const bool keep_dot = !absolute && start == 0;
        if (component == "." && !keep_dot)
            continue;
        if (!key.empty() && key.back() != '/')
            key += '/';
        key += component;
    }
    return key;
}

bool paths_equal(std::string_view a, std::string_view b) {
    return a == b || path_key(a) == path_key(b);
}

bool PathSet::contains(std::string_view path) const {
    return m_by_key.find(path_key(path)) != m_by_key.end();
}

bool PathSet::erase(std::string_view path) {
    return m_by_key.erase(path_key(path)) > 0;
}

std::vector<std::string> PathSet::paths() const {
    std::vector<std::string> out;
    out.reserve(m_by_key.size());
    for (const auto& [key, path] : m_by_key)
        out.push_back(path);
    return out;
}

bool path_set_insert(PathSet& set, std::string path) {
    auto key = path_key(path);
    return !set.m_by_key.emplace(std::move(key), std::move(path)).second;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string installed_library_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return (exe.parent_path().parent_path() / "lib" / "corvantile").string();
}

} // namespace corvantile
