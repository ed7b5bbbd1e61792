#pragma once

#include "base/result.hpp"

#include <functional>
#include <string>
#include <vector>

namespace corvantile {

// One item of the application's menu.
struct MenuItem {
    enum class Kind { Plain, Separator, Check };
    Kind kind = Kind::Plain;
    std::string id;
    std::string title;
    std::string accelerator; // GTK accelerator syntax ("<Primary>r"); empty for none
    bool checked = false;
};

// The application's "View" menu, shown from every window's title bar, where the framework's
// own "Quit" (Ctrl+Q, the same exit as App::quit) ends it. Accelerators work in the windows.
// Main thread only.
class AppMenu {
public:
    virtual ~AppMenu() = default;
    // Replaces the menu: its items and what activating one does (the item's id and, for a
    // check item, its new state). The id "quit" is the framework's; an id that is not an
    // action name is refused. The error is a sentence.
    virtual Result<void>
    set_view_menu(std::string title, std::vector<MenuItem> items,
                  std::function<void(const std::string& id, bool checked)> on_activate) = 0;
    // Shows a check item's state without activating it.
    virtual void set_item_checked(const std::string& id, bool checked) = 0;
};

} // namespace corvantile
