#pragma once

#include "platform/dialogs.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace corvantile {

// How long a command waits for the user to choose a folder.
inline constexpr std::chrono::seconds kFolderPickerLimit{300};

// The dialogs as a command task uses them: the dialog is shown on the main thread and the
// calling thread waits for its answer at most a given time. When the time runs out the
// answer is none and a message dialog is closed (a folder chooser stays up; a choice made
// later is dropped). Before attach (no
// application yet) and after detach every dialog answers none at once.
//
// Never call ask or pick_folder on the main thread: the dialog is shown by a closure posted
// there, which cannot run while the main thread waits.
class DialogWaiter {
public:
    // The application's dialogs, from set-up on. `dialogs` outlives every later call. Main
    // thread.
    void attach(Dialogs& dialogs) { m_dialogs.store(&dialogs); }
    void detach() { m_dialogs.store(nullptr); }

    // Shows a message dialog and waits for the button pressed (its index); none when it was
    // closed without one, was not answered within `limit`, or there is no application. Any
    // thread but the main thread.
    std::optional<std::size_t> ask(MessageDialogSpec spec, std::chrono::milliseconds limit) const;

    // Shows a folder chooser and waits for the folder chosen; none when it was cancelled, was
    // not answered within `limit`, or there is no application. Any thread but the main thread.
    std::optional<std::string> pick_folder(FolderPickerSpec spec,
                                           std::chrono::milliseconds limit) const;

private:
    std::atomic<Dialogs*> m_dialogs = nullptr;
};

} // namespace corvantile
