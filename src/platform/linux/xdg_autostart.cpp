/*
 * Makes a program start with the user's desktop session by writing a .desktop file into the
 * autostart folder, and undoes that by deleting it. Adding checks the id, builds the text, finds
 * the folder and creates it, in that order, so a refused entry leaves nothing on disk. Adding and
 * removing derive the path from the same folder lookup and id, which is how an entry is found
 * again.
 */
#include "platform/linux/xdg_autostart.hpp"

#include "base/path_text.hpp"
#include "base/paths.hpp"
#include "base/state_file.hpp"

#include <filesystem>
#include <unistd.h>

namespace corvantile {

namespace {

bool has_control(std::string_view text) {
    // Unsigned on purpose: where char is signed, the bytes of UTF-8 letters are negative and would
    // count as below 0x20.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The escapes of a string value: a backslash is written "\\". The control characters that
// would need the others are refused before.
std::string value_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// One quoted Exec argument, before the value's own escapes.
std::string quoted_argument(std::string_view text) {
    // For /opt/a$b at 50% this gives "/opt/a\$b at 50%%"; value_text then doubles the backslash,
    // so the file holds \\$ there.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// The id becomes a file name, so a slash, which would lead to another folder, is refused.
bool usable_id(std::string_view id) {
    return !id.empty() && id.find('/') == std::string_view::npos && id != "." && id != ".." &&
           !has_control(id);
}

} // namespace

Result<std::string> autostart_entry_text(const AutostartEntry& entry) {
    if (has_control(entry.executable))
        return make_error("the executable's path holds a line break or a control character");
    if (has_control(entry.name))
        return make_error("the entry's name holds a line break or a control character");
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           value_text(entry.name) + "\nExec=" + value_text(quoted_argument(entry.executable)) +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> autostart_folder(const EnvLookup& env) {
    if (auto config = env("XDG_CONFIG_HOME"); config && config->starts_with('/'))
        return join_path(*config, "autostart");
    if (auto home = env("HOME"); home && !home->empty())
        return join_path(*home, ".config/autostart");
    return std::nullopt;
}

Result<void> XdgAutostart::add(const AutostartEntry& entry) {
    if (!usable_id(entry.id))
        return make_error("the entry's id cannot name a file");
    auto text = autostart_entry_text(entry);
    if (!text)
        return make_error(text.error());
    const auto folder = autostart_folder(m_env);
    if (!folder)
        return make_error("no home folder (HOME is not set)");
    std::error_code failed;
    // A folder that already exists is no error.
    std::filesystem::create_directories(*folder, failed);
    if (failed)
        return make_error("cannot create " + *folder + ": " + failed.message());
    return write_state_file(join_path(*folder, entry.id + ".desktop"), *text);
}

// Silent by design of its void result: an unusable id, no folder or no such file all simply leave
// nothing removed.
void XdgAutostart::remove(std::string_view id) {
    const auto folder = autostart_folder(m_env);
    if (!folder || !usable_id(id))
        return;
    ::unlink(join_path(*folder, std::string(id) + ".desktop").c_str());
}

std::unique_ptr<Autostart> make_autostart() {
    return std::make_unique<XdgAutostart>();
}

} // namespace corvantile
