#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvantile {

// The path reduced to its components: repeated and trailing separators dropped, a "."
// component dropped unless it begins a relative path, ".." kept as it stands. Nothing on disk
// is consulted and case is kept. Two paths with the same key are the same path.
std::string path_key(std::string_view path);

// True when the two paths are byte-equal or have the same components (see path_key).
bool paths_equal(std::string_view a, std::string_view b);

// `name` inside `folder`, with one "/" between them.
std::string join_path(std::string_view folder, std::string_view name);

// Where an installed copy keeps what it loads beside its executable ("<prefix>/lib/corvantile"
// for "<prefix>/bin/corvantile"), whether or not it is there; empty when this process cannot
// name its own executable.
std::string installed_library_folder();

// A set of paths compared with paths_equal. Keeps the first spelling inserted. Not
// synchronised: the owner locks it.
class PathSet {
public:
    bool contains(std::string_view path) const;
    bool erase(std::string_view path);
    size_t size() const { return m_by_key.size(); }
    bool empty() const { return m_by_key.empty(); }
    // The stored spellings, in no particular order.
    std::vector<std::string> paths() const;

private:
    friend bool path_set_insert(PathSet& set, std::string path);
    std::unordered_map<std::string, std::string> m_by_key;
};

// Adds `path` unless a path equal to it is in `set`; true when it was already there (the new
// one is then discarded), false when it was added.
bool path_set_insert(PathSet& set, std::string path);

// A map keyed by path, compared with paths_equal (the worktree-to-repository map).
template <class V> class PathMap {
public:
    const V* find(std::string_view path) const {
        auto it = m_by_key.find(path_key(path));
        return it == m_by_key.end() ? nullptr : &it->second.second;
    }
    // Sets the value for the path; an equal path already present keeps its spelling.
    void set(std::string path, V value) {
        auto key = path_key(path);
        auto it = m_by_key.find(key);
        if (it != m_by_key.end())
            it->second.second = std::move(value);
        else
            m_by_key.emplace(std::move(key), std::pair{std::move(path), std::move(value)});
    }
    bool erase(std::string_view path) { return m_by_key.erase(path_key(path)) > 0; }
    size_t size() const { return m_by_key.size(); }

private:
    std::unordered_map<std::string, std::pair<std::string, V>> m_by_key;
};

} // namespace corvantile
