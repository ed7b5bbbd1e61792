#pragma once

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::test_support {

// What may lie at a state file's name instead of the file: each once made a reader hang, throw
// or spend minutes and gigabytes.
enum class OddFile { Fifo, Folder, Huge, LinkToFile };

inline const char* odd_file_name(OddFile kind) {
    switch (kind) {
    case OddFile::Fifo:
        return "Fifo";
    case OddFile::Folder:
        return "Folder";
    case OddFile::Huge:
        return "Huge";
    case OddFile::LinkToFile:
        return "LinkToFile";
    }
    return "?";
}

inline constexpr off_t kHugeFileBytes = 100 * 1024 * 1024;

// Puts the odd thing at `path`: a FIFO nobody writes to, a folder, a 100 MB file (sparse: made
// at once, read as 100 MB of zeros) or a link to a file beside it holding `link_text`.
inline void plant_odd_file(const std::string& path, OddFile kind,
                           const std::string& link_text = "") {
    std::filesystem::remove_all(path);
    switch (kind) {
    case OddFile::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case OddFile::Folder:
        ASSERT_TRUE(std::filesystem::create_directory(path));
        break;
    case OddFile::Huge: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kHugeFileBytes), 0);
        ::close(fd);
        break;
    }
    case OddFile::LinkToFile: {
        const std::string target = path + ".target";
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, link_text.data(), link_text.size()), ssize_t(link_text.size()));
        ::close(fd);
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        break;
    }
    }
}

// The name of a parameterised case over odd files.
inline std::string odd_file_case_name(const ::testing::TestParamInfo<OddFile>& param) {
    return odd_file_name(param.param);
}

inline const OddFile kOddFiles[] = {OddFile::Fifo, OddFile::Folder, OddFile::Huge,
                                    OddFile::LinkToFile};

} // namespace corvantile::test_support
