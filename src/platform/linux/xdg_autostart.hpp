#pragma once

#include "base/log.hpp"
#include "platform/autostart.hpp"

#include <optional>
#include <string>

namespace corvantile {

// The entry's text in the Desktop Entry format: the executable is one quoted argument of
// Exec ('"', '`', '$' and '\' escaped inside the quotes, '%' doubled), and the value's own
// escapes applied over that, so a desktop reads back exactly the path. A path or name holding
// a line break or a control character cannot be written and is refused.
Result<std::string> autostart_entry_text(const AutostartEntry& entry);

// The folder of the user's autostart entries: $XDG_CONFIG_HOME/autostart when that is an
// absolute path, else $HOME/.config/autostart; none without either.
std::optional<std::string> autostart_folder(const EnvLookup& env = process_env);

// XDG autostart entries, "<id>.desktop" in autostart_folder. Written through the atomic
// writer. Any thread.
class XdgAutostart : public Autostart {
public:
    explicit XdgAutostart(EnvLookup env = process_env) : m_env(std::move(env)) {}
    Result<void> add(const AutostartEntry& entry) override;
    void remove(std::string_view id) override;

private:
    EnvLookup m_env;
};

} // namespace corvantile
