/*
 * Decides where a download is saved and claims its file name by creating an empty file.
 * choose_download_folder picks the folder, safe_download_name reduces a suggested name to a single
 * path component, and reserve_download_file takes the first free numbered variant. It joins the
 * name to the folder as given, so a name from outside has to pass through safe_download_name
 * first. The reservation carries the created file's device and inode, by which
 * release_download_file recognises it later.
 */
#include "platform/download_destination.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kFallbackName = "download";

// Read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and count as
// control bytes.
bool has_control_byte(std::string_view name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

// "docs/report.pdf" gives "report.pdf", while "docs/" leaves an empty base and gives the fallback.
std::string safe_download_name(std::string_view suggested) {
    const auto slash = suggested.rfind('/');
    const std::string_view base =
        slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    if (base.empty() || base == "." || base == ".." || base.size() > kNameMax ||
        has_control_byte(base))
        return std::string(kFallbackName);
    return std::string(base);
}

std::string numbered_download_name(std::string_view name, unsigned n) {
    if (n == 0)
        return std::string(name);
    const std::string counter = " (" + std::to_string(n) + ")";
    // The search skips the first character, so ".profile" with 1 becomes ".profile (1)"; the first
    // later dot splits the name, so "a.tar.gz" becomes "a (1).tar.gz".
    const auto dot = name.find('.', 1);
    std::string numbered =
        dot == std::string_view::npos
            ? std::string(name) + counter
            : std::string(name.substr(0, dot)) + counter + std::string(name.substr(dot));
    // A 253-byte name plus " (1)" comes to 257 bytes and turns into "download (1)", without its
    // extension.
    if (numbered.size() > kNameMax)
        return std::string(kFallbackName) + counter;
    return numbered;
}

std::string choose_download_folder(const std::optional<std::string>& desktop_folder,
                                   const std::optional<std::string>& home,
                                   const std::string& current) {
    namespace fs = std::filesystem;
    const auto same_folder = [](const fs::path& a, const fs::path& b) {
        std::error_code error;
        if (fs::equivalent(a, b, error))
            return true;
        // Either may not exist yet: compared as written, without a trailing "/".
        auto plain = [](const fs::path& p) {
            auto normal = p.lexically_normal().string();
            while (normal.size() > 1 && normal.back() == '/')
                normal.pop_back();
            return normal;
        };
        return plain(a) == plain(b);
    };
    const bool has_home = home && !home->empty() && fs::path(*home).is_absolute();
    // By XDG convention a user folder set to the home directory is switched off, so that setting
    // leads to Downloads under home instead.
    if (desktop_folder && fs::path(*desktop_folder).is_absolute() &&
        !(has_home && same_folder(*desktop_folder, *home)) && !same_folder(*desktop_folder, "/"))
        return *desktop_folder;
    if (has_home)
        return (fs::path(*home) / "Downloads").string();
    return current;
}

Result<DownloadReservation> reserve_download_file(const std::string& folder,
                                                  std::string_view name) {
    std::error_code error;
    const auto parent = std::filesystem::path(folder).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, error);
    // Made for downloads: private to the user, like the desktop's own Downloads folder.
    if (!error && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
    // mkdir also reports EEXIST for a plain file of that name, hence this check; the last !error
    // keeps a more precise error from being overwritten.
    if (!error && !std::filesystem::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error)
        return make_error("the download folder " + folder + " cannot be made: " + error.message());
    for (unsigned n = 0; n < kDownloadNameTries; ++n) {
        std::string path = folder + "/" + numbered_download_name(name, n);
        // O_EXCL: the name is taken only when nothing, not even a dangling link, is there, so
        // an existing file is never written over and two downloads never share a name.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return make_error(path + ": " + std::strerror(errno));
        }
        struct stat info {};
        // Read from the open descriptor, so the identity belongs to the file just created even if
        // the path changes meanwhile.
        const int stated = ::fstat(fd, &info);
        ::close(fd);
        if (stated != 0)
            return make_error(path + ": " + std::strerror(errno));
        return DownloadReservation{std::move(path), info.st_dev, info.st_ino};
    }
    return make_error("no free name for " + std::string(name) + " in " + folder);
}

void release_download_file(const DownloadReservation& reservation) {
    struct stat info {};
    if (::lstat(reservation.path.c_str(), &info) != 0)
        return;
    // A file that has received data, or another one put at the path, stays. lstat does not follow
    // links, so a link there fails S_ISREG.
    if (S_ISREG(info.st_mode) && info.st_dev == reservation.device &&
        info.st_ino == reservation.inode && info.st_size == 0)
        ::unlink(reservation.path.c_str());
}

} // namespace corvantile
