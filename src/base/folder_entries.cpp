#include "base/folder_entries.hpp"

#include "base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace corvantile {

bool for_each_folder_entry(const std::string& folder,
                           const std::function<void(int folder_fd, std::string_view name)>& fn) {
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd)
        return false;
    // The listing gets a descriptor of its own: closedir closes it, while folder_fd stays
    // valid for the callbacks.
    UniqueFd listing_fd(::fcntl(folder_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing_fd)
        return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing_fd.get()), ::closedir);
    if (!dir)
        return false;
    listing_fd.release();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        fn(folder_fd.get(), name);
    }
    return true;
}

} // namespace corvantile
