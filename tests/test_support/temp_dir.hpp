/*
 * Gives tests a scratch folder that lives as long as its TempDir object, and reads and writes
 * whole files as raw bytes. Whatever uses the path has to finish before the object goes, since the
 * folder's contents go with it.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace corvantile::test_support {

// A fresh folder under the system's temporary folder (or under the folder given), removed with
// everything in it.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& parent) {
        std::string pattern = (parent / "cv-test-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so afterwards the pattern holds the real folder
        // name.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        // With an error_code, remove_all reports a filesystem error instead of throwing it out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A file that can't be opened reads as empty, which process_ended takes to mean the process is
// gone.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

} // namespace corvantile::test_support
