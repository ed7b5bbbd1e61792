#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/dispatcher.hpp"
#include "platform/autostart.hpp"
#include "platform/computer_name.hpp"
#include "platform/dialog_waiter.hpp"
#include "remote_access/remote_access_state.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// At most this many folder texts in one set_remote_access.
inline constexpr std::size_t kMaxSharedFolders = 20;
// The consent dialog waits for the person; the limit only frees the task of a dialog that
// nobody will ever answer.
inline constexpr std::chrono::hours kConsentDialogLimit{24};

// The desktop's parts that the commands use; each outlives the registered commands.
struct RemoteAccessDesktop {
    ComputerName& names;
    Autostart& autostart;
    const DialogWaiter& dialogs;
    // What the open-at-login entry runs; empty when the running executable was not found.
    std::string login_executable;
};

// The argument `input` of set_remote_access. Null counts as absent.
struct SetRemoteInput {
    bool on = false;
    std::optional<std::vector<std::string>> folders;
    std::optional<bool> keep_awake;
    std::optional<bool> open_at_login;
    void read_fields(FieldReader& reader);
};

// The folders a list of texts names, in order, duplicates merged, or the refusal sentence of
// the first text that cannot be shared. A relative text is taken from the working folder; "~"
// is not expanded. Reads the file system; takes no lock.
Result<std::vector<Folder>> shared_folders(const std::vector<std::string>& texts);

// Whether turning on needs the person's consent: when remote access is off, or when `next`
// holds a folder that `current` does not.
bool needs_consent(bool on, const std::vector<Folder>& current, const std::vector<Folder>& next);

// Keeps, in place and in order, the folders whose path text is exactly one of `texts`.
void keep_listed_folders(std::vector<Folder>& folders, const std::vector<std::string>& texts);

// The consent dialog for sharing `folders` with the computer called `name`; `home` (HOME,
// when set and not empty) is shown as "~".
MessageDialogSpec consent_dialog(std::string_view name, const std::vector<Folder>& folders,
                                 const std::optional<std::string>& home);

// The computer's name as the page sees it: trimmed, at most 80 characters, "My computer" when
// there is none.
std::string shown_computer_name(std::string_view raw);

// The device record that set_remote_access and remote_access_state answer.
OrderedJson device_record(RemoteAccessState& state, ComputerName& names);

// Writes or removes the open-at-login entry; failures are logged, never returned.
void write_login_item(Autostart& autostart, const std::string& executable, bool open,
                      const LogSink& log);

// The three remote-access commands: set_remote_access, remote_access_state and
// pick_remote_folder. `state` and `desktop` outlive the dispatcher. Start-up only.
void register_remote_access_commands(Dispatcher& dispatcher, RemoteAccessState& state,
                                     RemoteAccessDesktop desktop);

} // namespace corvantile
