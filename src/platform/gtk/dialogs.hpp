#pragma once

#include "platform/dialogs.hpp"

#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <map>

namespace corvantile::platform::gtk {

// Message dialogs and the folder chooser on GTK: a GtkMessageDialog with the spec's buttons
// added in order, and a GtkFileChooserNative in select-folder mode (the desktop portal's
// chooser where GTK uses the portal, GTK's own dialog elsewhere). Each is modal over the
// application's active window and answers when it is dismissed. Main thread only.
class GtkDialogs final : public corvantile::Dialogs {
public:
    // `parent` gives the window the dialogs belong to (none: a dialog of its own).
    explicit GtkDialogs(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) {}

    void show_message(MessageDialogSpec spec,
                      std::function<void(std::optional<std::size_t>)> answer) override;
    void pick_folder(FolderPickerSpec spec,
                     std::function<void(std::optional<std::string>)> answer) override;
    void close_message(std::uint64_t ticket) override;

private:
    std::function<GtkWindow*()> m_parent;
    // The message dialogs that are up, by ticket.
    std::map<std::uint64_t, GtkWidget*> m_open;
};

} // namespace corvantile::platform::gtk
