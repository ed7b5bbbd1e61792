#pragma once

#include "base/path_text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvantile::test_support {

// A fresh folder in the user's home folder (a hidden `.cv-test-XXXXXX`), removed with
// everything in it; its path is canonical. For tests whose folders must not lie in a system
// folder: the system's temporary folder is one, and so may be the checkout (a clone under /tmp),
// whose build tree is no better. The home comes from HOME, or from the password database when
// HOME is unset or itself a system folder (the GUI rig points HOME under the temporary folder).
class HomeTempDir {
public:
    HomeTempDir() {
        std::vector<std::string> homes;
        if (const char* home = std::getenv("HOME"); home && *home)
            homes.emplace_back(home);
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            homes.emplace_back(entry->pw_dir);
        for (const auto& home : homes) {
            std::error_code ec;
            const auto canonical = std::filesystem::canonical(home, ec);
            if (ec || is_system_path(canonical.string()))
                continue;
            std::string pattern = (canonical / ".cv-test-XXXXXX").string();
            if (::mkdtemp(pattern.data())) {
                m_path = pattern;
                return;
            }
        }
        throw std::runtime_error("no home folder outside the system folders to make a test "
                                 "folder in: set HOME to a writable folder such as /root");
    }
    ~HomeTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    HomeTempDir(const HomeTempDir&) = delete;
    HomeTempDir& operator=(const HomeTempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace corvantile::test_support
