#pragma once

#include "test_support/temp_dir.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::test_support {

inline std::string fixture(const std::string& relative) {
    return std::string(CORVANTILE_FIXTURES_DIR) + "/" + relative;
}

// A home folder made fresh for one test and removed after it, so no test reads the
// developer's own start-up files.
class FixtureHome {
public:
    FixtureHome() {
        std::string pattern = ::testing::TempDir() + "cv-home-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
    }
    ~FixtureHome() {
        // A background job that a fixture left behind says where it is.
        std::string pid = read_file(m_path + "/background.pid");
        if (!pid.empty())
            ::kill(std::atoi(pid.c_str()), SIGKILL);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    // Writes a file (creating its folders) with the given mode.
    std::string write(const std::string& relative, const std::string& text,
                      mode_t mode = 0644) const {
        const std::string path = *this / relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A fake program that prints `output` when run.
    std::string program(const std::string& relative, const std::string& output,
                        const std::string& before = "") const {
        return write(relative, "#!/bin/sh\n" + before + "printf '%s\\n' '" + output + "'\n", 0755);
    }

    std::string folder(const std::string& relative) const {
        std::filesystem::create_directories(*this / relative);
        return *this / relative;
    }

    void copy_profile(const std::string& fixture_name,
                      const std::string& as = ".bash_profile") const {
        write(as, read_file(fixture("login_shell/" + fixture_name)));
    }

private:
    std::string m_path;
};

} // namespace corvantile::test_support
