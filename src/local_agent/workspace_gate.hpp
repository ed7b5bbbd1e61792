#pragma once

#include "base/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace corvantile {

// The folder sets the gate asks, each answering whether it holds a canonical folder path.
// Each question locks its own set alone and only for the look-up.
struct AcceptedFolders {
    std::function<bool(const std::string&)> validated; // validated repositories and worktrees
    std::function<bool(const std::string&)> prepared_apps;
};

// Whether the desktop accepted the folder the page names, in this launch: its canonical path
// when one of the sets holds exactly that folder (a subfolder does not pass), else the refusal
// sentence. Any thread; touches nothing but the file system's view of the path.
Result<std::string> check_workspace_dir(const AcceptedFolders& folders, std::string_view path);

} // namespace corvantile
