#pragma once

// The application's native dialogs as a person meets them: found among the shown windows,
// read, photographed once drawn, and answered by a press on one of their buttons.
#include "driver.hpp"

#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace corvantile::gui_test {

// The shown dialog of the given type, if one is up. Main thread.
GtkWindow* shown_dialog(GType type);

// Waits until a dialog of the given type is up.
bool dialog_is_up(Driver& d, GType type);

// Waits until no dialog of the given type is up.
bool dialog_is_gone(Driver& d, GType type);

// Presses the dialog's button for `response`, as a click on it would. Main thread.
void press(GtkWindow* dialog, int response);

// What the shown message dialog says: its title, text and button labels in order.
struct MessageDialogView {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};
MessageDialogView shown_message_dialog(Driver& d);

// Saves a screenshot once the shown message dialog has been drawn on the screen.
std::optional<Screen> screenshot_of_message_dialog(Driver& d, const std::string& name);

} // namespace corvantile::gui_test
