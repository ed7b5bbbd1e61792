#include "base/private_temp_dir.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvantile {

namespace {

std::string system_text(int err) {
    return std::system_category().message(err);
}

// Ours, and ours alone to rename in: in a folder anyone may write to without the sticky bit,
// another user could move our folder aside and put one of theirs in its place.
bool is_own_folder(const std::string& path, uid_t uid) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return false;
    return (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0;
}

} // namespace

std::string private_temp_dir_path(const EnvLookup& env, uid_t uid, const std::string& tmp_root) {
    auto runtime = env("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty() && runtime->front() == '/' && is_own_folder(*runtime, uid)) {
        std::string base = *runtime;
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        return (base == "/" ? "" : base) + "/corvantile";
    }
    return tmp_root + "/corvantile-" + std::to_string(uid);
}

Result<std::string> ensure_private_dir(const std::string& path, uid_t uid) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error("cannot create " + path + ": " + system_text(errno));
    // Checked on the opened folder itself, never through a link: in a shared /tmp someone
    // else may have made the name first.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return make_error(path + " is not a folder: " + system_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return make_error("cannot inspect " + path + ": " + system_text(errno));
    if (!S_ISDIR(st.st_mode))
        return make_error(path + " is not a folder");
    if (st.st_uid != uid)
        return make_error(path + " belongs to another user");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return make_error("cannot make " + path + " private: " + system_text(errno));
    return path;
}

Result<std::string> private_temp_dir() {
    uid_t uid = ::getuid();
    std::string chosen = private_temp_dir_path(process_env, uid);
    auto made = ensure_private_dir(chosen, uid);
    std::string fallback = private_temp_dir_path([](const char*) { return std::nullopt; }, uid);
    if (made || chosen == fallback)
        return made;
    return ensure_private_dir(fallback, uid);
}

} // namespace corvantile
