#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// How a message dialog presents itself (its icon).
enum class MessageKind { Info, Warning, Error };

// A message dialog: a title, a text and buttons of its own, shown in the order given.
struct MessageDialogSpec {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    std::vector<std::string> buttons;
    // Names the dialog for close_message; 0 (none) unless its waiter may give up on it.
    std::uint64_t ticket = 0;
};

// A chooser of one existing folder.
struct FolderPickerSpec {
    std::string title;
};

// Sets the dialog's title and hands the spec back, so a dialog reads as one expression.
inline MessageDialogSpec& dialog_title(MessageDialogSpec& spec, std::string_view title) {
    spec.title = title;
    return spec;
}
inline MessageDialogSpec&& dialog_title(MessageDialogSpec&& spec, std::string_view title) {
    spec.title = title;
    return std::move(spec);
}

// Native dialogs on the desktop. Each call shows its dialog and returns at once; `answer`
// runs later, once, on the main thread. A dialog that cannot be shown answers none at once.
// Worker threads go through DialogWaiter (dialog_waiter.hpp), which waits for the answer with
// a time limit. Main thread only.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The index of the button pressed; none when the dialog was closed without one.
    virtual void show_message(MessageDialogSpec spec,
                              std::function<void(std::optional<std::size_t>)> answer) = 0;
    // Closes the message dialog of `ticket` if it is still up, as if it was closed without a
    // button: a dialog nobody waits for any more must not stay up with buttons that do
    // nothing. Does nothing where dialogs cannot be closed from outside.
    virtual void close_message(std::uint64_t ticket) { (void)ticket; }
    // The chosen folder's path (the system's bytes, not necessarily UTF-8); none when the
    // chooser was cancelled or closed.
    virtual void pick_folder(FolderPickerSpec spec,
                             std::function<void(std::optional<std::string>)> answer) = 0;
};

} // namespace corvantile
