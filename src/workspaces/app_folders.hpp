#pragma once

#include "base/field_reader.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// Prepared app folders: the page has the desktop lay out a small source tree in a folder of its
// own (`local-apps/<label>` in the application data folder), which runs may then work in, and
// later reads back the text files a run left there. Agent configuration entries can neither
// be written nor read back, and the walk never enters dependency or build output folders.

inline constexpr std::size_t kMaxAppLabelBytes = 128;
inline constexpr std::size_t kMaxAppFiles = 200;
inline constexpr std::size_t kMaxAppPathBytes = 512;
inline constexpr std::size_t kMaxAppFileBytes = 262'144;
inline constexpr std::size_t kMaxAppTreeBytes = 8'388'608;

// One file to write: `path` relative to the app folder with "/" between components, and its
// text. Other keys are ignored.
struct AppFileInput {
    std::string path;
    std::string content;
    void read_fields(FieldReader& reader) {
        reader.required("path", path);
        reader.required("content", content);
    }
};

// The list of files as the page sends it.
Result<std::vector<AppFileInput>> read_app_files(const Json& value);

// How the reset of an app folder waits between its passes; tests pass their own.
using ResetPause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds duration);

// Where app folders live: `local-apps` in the application data folder (none: the folder is
// not known, and nothing can be prepared).
struct AppFolderPlace {
    std::optional<std::string> data_folder;
    ResetPause pause = sleep_pause;
    LogSink log = app_log_sink();
};

// Every check first, then the tree: the label's folder is emptied (or made), the files are
// written, and the folder's canonical path joins the state's prepared app folders and is the
// answer. A link found at the label's place is removed, never followed, and the folder is
// written through descriptors that never follow a link, so nothing outside `local-apps` is
// emptied, written or admitted. Any thread; blocks on the disk.
Result<std::string> prepare_app_dir(LocalAgentState& state, std::string_view label,
                                    const std::vector<AppFileInput>& files,
                                    const AppFolderPlace& place);

// Removes everything inside the folder open at `folder_fd` (the folder stays), in up to five
// passes with pauses of 150, 300, 450 and 600 ms between them while something inside keeps
// coming back. Entries are removed relative to their folder's descriptor and links are never
// followed. The error names what is left, relative to the folder. Any thread.
Result<void> empty_dir(int folder_fd, const ResetPause& pause);

// The text files of a prepared app folder, in walk order: {"files":[{"path","content"}],
// "truncated"}. Links are never followed; a file is read through the descriptor it was opened
// with (never a link, never a device that blocks) and only when it is small enough. Files that
// are too big, binary or not UTF-8, and files past the 200th, are left out and set
// "truncated"; a file that cannot be read is left out without it. Any thread.
Result<OrderedJson> read_app_dir(const LocalAgentState& state, std::string_view path);

} // namespace corvantile
