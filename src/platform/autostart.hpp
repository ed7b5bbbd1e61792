#pragma once

#include "base/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace corvantile {

// A program the desktop starts when the user logs in.
struct AutostartEntry {
    std::string id;         // names the entry; the same id replaces it
    std::string name;       // shown by the desktop's session settings
    std::string executable; // absolute path, run with no arguments
};

// The user's login items. Any thread; each call is one small file operation.
class Autostart {
public:
    virtual ~Autostart() = default;
    // Writes the entry (replacing one of the same id). The error is a sentence for the log.
    virtual Result<void> add(const AutostartEntry& entry) = 0;
    // Removes the entry of `id`; an entry that is not there, or cannot be removed, is no error.
    virtual void remove(std::string_view id) = 0;
};

// The desktop's login items (XDG autostart entries on Linux); a build without the GUI has
// none, and every add fails.
std::unique_ptr<Autostart> make_autostart();

} // namespace corvantile
