#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvantile {

// Calls `fn(folder_fd, name)` for each entry of `folder` but "." and "..", with the folder's
// descriptor, so callers examine and remove entries relative to the folder they listed
// (fstatat, unlinkat) rather than by a path that may lead elsewhere by then. False when the
// folder cannot be opened or listed. Any thread.
bool for_each_folder_entry(const std::string& folder,
                           const std::function<void(int folder_fd, std::string_view name)>& fn);

} // namespace corvantile
