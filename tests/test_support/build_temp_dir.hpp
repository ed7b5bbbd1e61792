#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvantile::test_support {

// A fresh folder beside the test binary, in the build tree, removed with everything in it;
// its path is canonical. For tests whose folders must not lie in a system folder, which the
// system's temporary folder is.
class BuildTempDir {
public:
    BuildTempDir() {
        const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        std::filesystem::create_directories(here / "scratch");
        std::string pattern = (here / "scratch" / "cv-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = std::filesystem::canonical(pattern).string();
    }
    ~BuildTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    BuildTempDir(const BuildTempDir&) = delete;
    BuildTempDir& operator=(const BuildTempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace corvantile::test_support
