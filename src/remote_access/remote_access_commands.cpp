/*
 * Carries out the commands that switch remote access on or off, report its record and pick a
 * folder. A request is read into SetRemoteInput and goes to turn_off or turn_on; turning on first
 * resolves the folder texts, then asks for consent where it is needed, and only then changes
 * anything. Both paths change the shared record under its lock, let the lock go, save, adjust the
 * keep-awake hold and answer with a fresh device record. The registered handlers refer to the
 * state and the desktop's parts, so those must outlive the dispatcher.
 */
#include "remote_access/remote_access_commands.hpp"

#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "config/context.hpp"
#include "remote_access/remote_access.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace corvantile {

namespace {

constexpr std::size_t kNameChars = 80;

// One item that is not a text fails the whole list, so a caller never gets part of it.
Result<std::vector<std::string>> read_texts(const Json& value) {
    if (!value.is_array())
        return make_error(invalid_type(value, "a sequence"));
    std::vector<std::string> texts;
    for (const auto& item : value) {
        auto text = FieldReader::read_value<std::string>(item);
        if (!text)
            return make_error(text.error());
        texts.push_back(std::move(*text));
    }
    return texts;
}

// Blocks until the dialog is answered or its limit passes. Only index 0, the "Turn on" button,
// counts as consent; every other outcome is a refusal.
bool turn_on_confirmed(const DialogWaiter& dialogs, ComputerName& names,
                       const std::vector<Folder>& folders) {
    std::optional<std::string> home;
    // An empty HOME counts as unset: with an empty prefix, consent_dialog would show "/srv/a" as
    // "~/srv/a".
    if (const char* value = std::getenv("HOME"); value && *value)
        home = value;
    const auto dialog = consent_dialog(shown_computer_name(names.computer_name()), folders, home);
    return dialogs.ask(dialog, kConsentDialogLimit) == std::size_t{0};
}

// Needs no consent, because a folder list given here can only narrow the record: a text that
// matches no stored path adds nothing. The stored keepAwake and openAtLogin choices stay as they
// are.
Result<OrderedJson> turn_off(RemoteAccessState& state, const RemoteAccessDesktop& desktop,
                             const SetRemoteInput& input) {
    state.persisted.with([&](Persisted& p) {
        p.on = false;
        if (input.folders)
            keep_listed_folders(p.folders, *input.folders);
    });
    // Called after the record's lock is released, since save() takes that lock itself for its
    // snapshot.
    state.save();
    state.stop_keep_awake();
    state.log("remote access: turned off");
    return device_record(state, desktop.names);
}

// Every refusal comes before the first change, so a failed or declined request leaves the record,
// the file, the keep-awake hold and the login entry untouched.
Result<OrderedJson> turn_on(RemoteAccessState& state, const RemoteAccessDesktop& desktop,
                            const SetRemoteInput& input) {
    std::vector<Folder> next;
    if (input.folders) {
        auto resolved = shared_folders(*input.folders);
        if (!resolved)
            return make_error(resolved.error());
        next = std::move(*resolved);
    } else {
        // Without a list the stored folders are used as they are, with no new look at the file
        // system.
        next = state.persisted.with([](const Persisted& p) { return p.folders; });
    }
    // Catches both an explicit empty list and an absent one when the record holds no folder.
    if (next.empty())
        return make_error("pick at least one folder it may work in");

    // Both values are read under one lock, so consent is judged against a single moment of the
    // record.
    const auto [was_on, current] =
        state.persisted.with([](const Persisted& p) { return std::pair(p.on, p.folders); });
    // No lock is held while the dialog is up.
    if (needs_consent(was_on, current, next) &&
        !turn_on_confirmed(desktop.dialogs, desktop.names, next))
        return make_error("remote access was not turned on");

    // An absent keepAwake means true when remote access was off, whatever the record says, and the
    // stored choice when it was already on. With false stored, switching on from off gives true,
    // while changing folders when on gives false.
    const bool keep_awake = input.keep_awake.value_or(
        !was_on || state.persisted.with([](const Persisted& p) { return p.keep_awake; }));
    const bool open_at_login = input.open_at_login.value_or(
        state.persisted.with([](const Persisted& p) { return p.open_at_login; }));
    // The record may have changed while the dialog was up. Only these four fields are set, so the
    // device id and the `used` list keep their current values.
    state.persisted.with([&](Persisted& p) {
        p.on = true;
        p.folders = next;
        p.keep_awake = keep_awake;
        p.open_at_login = open_at_login;
    });
    state.save();
    if (keep_awake)
        state.keep_awake();
    else
        state.stop_keep_awake();
    // Runs on every turn-on, so false also removes an entry left from before. A failure here is
    // logged and the command still succeeds.
    write_login_item(desktop.autostart, desktop.login_executable, open_at_login,
                     [&state](std::string_view line) { state.log(line); });
    state.log("remote access: turned on");
    return device_record(state, desktop.names);
}

struct SetRemoteArgs {
    SetRemoteInput input;
    void read_fields(FieldReader& reader) { reader.required("input", input); }
};

} // namespace

// The three optional fields stay empty when absent, which lets turn_on tell "not given" from
// false.
void SetRemoteInput::read_fields(FieldReader& reader) {
    reader.required("on", on);
    // Absent and empty differ: absent leaves the stored folders alone, while an empty list removes
    // them all when turning off and is refused when turning on.
    reader.optional("folders", folders, read_texts);
    reader.optional("keepAwake", keep_awake);
    reader.optional("openAtLogin", open_at_login);
}

Result<std::vector<Folder>> shared_folders(const std::vector<std::string>& texts) {
    // Counted as given, before duplicates merge.
    if (texts.size() > kMaxSharedFolders)
        return make_error("at most 20 folders");
    std::vector<Folder> folders;
    const auto home = canonical_home();
    for (const auto& text : texts) {
        std::error_code failed;
        // Links and ".." are resolved first, so the checks below and the folder's id rest on the
        // real location: a link to a system folder is judged by its target. The error_code form
        // reports failure without throwing.
        const auto canonical = std::filesystem::canonical(text, failed);
        // A NUL would cut the text short at the system call: it names no folder.
        if (failed || text.empty() || text.find('\0') != std::string::npos)
            return make_error(text + " does not exist");
        if (!std::filesystem::is_directory(canonical, failed))
            return make_error(text + " is not a folder");
        if (is_system_path(canonical.string(), home))
            return make_error(utf8::lossy(canonical.string()) +
                              " is part of the system and cannot be shared");
        // The id is derived from the path, so "/srv/a" and "/srv/a/." give one entry, at the place
        // of the first.
        Folder folder = make_folder(canonical.string());
        if (!find_folder_by_id(folders, folder.id))
            folders.push_back(std::move(folder));
    }
    return folders;
}

// With A and B shared, {A} needs no consent but {A, C} does, because C is new. Removing folders
// never asks.
bool needs_consent(bool on, const std::vector<Folder>& current, const std::vector<Folder>& next) {
    if (!on)
        return true;
    return std::any_of(next.begin(), next.end(), [&](const Folder& folder) {
        return !find_folder_by_id(current, folder.id);
    });
}

// Compares text only, without resolving: "/srv/a/" does not keep the stored "/srv/a". Callers must
// send paths exactly as the device record gives them.
void keep_listed_folders(std::vector<Folder>& folders, const std::vector<std::string>& texts) {
    const std::set<std::string> listed(texts.begin(), texts.end());
    std::erase_if(folders, [&](const Folder& folder) { return !listed.contains(folder.path); });
}

MessageDialogSpec consent_dialog(std::string_view name, const std::vector<Folder>& folders,
                                 const std::optional<std::string>& home) {
    std::string lines;
    for (const auto& folder : folders) {
        std::string shown = folder.path;
        // The added "/" stops a match inside a name: with home "/home/u", "/home/u/work" becomes
        // "~/work", but "/home/u2" stays whole.
        if (home && (shown == *home || shown.starts_with(*home + "/")))
            shown = "~" + shown.substr(home->size());
        if (!lines.empty())
            lines += "\n";
        lines += "  \u2022  " + shown;
    }
    MessageDialogSpec spec;
    spec.message = "With this on, you can send work to " + std::string(name) +
                   " from your phone or your other computers, and the coding agent installed "
                   "here does it.\n\nIt can work in:\n" +
                   lines +
                   "\n\nEvery run shows a notification here, and you can turn this off at any "
                   "time.";
    // The order matters: turn_on_confirmed reads index 0 as consent.
    spec.buttons = {"Turn on", "Cancel"};
    return dialog_title(std::move(spec), "Let your other devices send work to this computer?");
}

std::string shown_computer_name(std::string_view raw) {
    const std::string text = utf8::lossy(raw);
    // This is a view into `text`, which must stay alive until the characters are copied below.
    const std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty())
        return "My computer";
    std::string name;
    take_chars(name, trimmed, kNameChars);
    return name;
}

OrderedJson device_record(RemoteAccessState& state, ComputerName& names) {
    // The name is asked before the lock is taken: asking may wait on the system's name
    // service, which must not hold up the signed orders waiting for the record's lock.
    const std::string name = shown_computer_name(names.computer_name());
    // One copy keeps the switches and folders of the answer consistent with each other. The `used`
    // list is left out of the answer.
    const Persisted record = state.persisted.copy();
    OrderedJson folders = OrderedJson::array();
    for (const auto& folder : record.folders)
        folders.push_back(
            OrderedJson{{"id", folder.id}, {"path", folder.path}, {"label", folder.label}});
    OrderedJson device;
    device["deviceId"] = record.device_id;
    device["computerName"] = name;
    device["platform"] = "linux";
    device["on"] = record.on;
    device["keepAwake"] = record.keep_awake;
    device["openAtLogin"] = record.open_at_login;
    device["folders"] = std::move(folders);
    return device;
}

void write_login_item(Autostart& autostart, const std::string& executable, bool open,
                      const LogSink& log) {
    // Adding and removing share this id, so turning the choice off finds the entry that turning it
    // on wrote.
    const std::string id = std::string(kAppIdentifier) + ".login";
    if (!open) {
        // Removal comes before the executable check because it needs no executable.
        autostart.remove(id);
        return;
    }
    if (executable.empty()) {
        log("remote access: open at login: the running executable cannot be found");
        return;
    }
    if (auto added = autostart.add({id, "Corvantile", executable}); !added)
        log("remote access: open at login: " + added.error());
}

void register_remote_access_commands(Dispatcher& dispatcher, RemoteAccessState& state,
                                     RemoteAccessDesktop desktop) {
    // Each handler owns a copy of `desktop`, but that copy still holds references; only the login
    // executable text is really copied.
    dispatcher.add<SetRemoteArgs>("set_remote_access", [&state, desktop](SetRemoteArgs args) {
        return args.input.on ? turn_on(state, desktop, args.input)
                             : turn_off(state, desktop, args.input);
    });
    dispatcher.add<NoArguments>("remote_access_state", [&state, desktop](NoArguments) {
        return Result<OrderedJson>(device_record(state, desktop.names));
    });
    // Only answers with the choice. The folder is not shared until set_remote_access names it.
    dispatcher.add<NoArguments>("pick_remote_folder", [desktop](NoArguments) {
        return Result<Json>(
            picked_path_answer(desktop.dialogs.pick_folder({}, kFolderPickerLimit)));
    });
}

// Both pointers are dereferenced here, so `names` and `autostart` must be set by now, and this
// object must outlive the handlers. The braces follow the member order of RemoteAccessDesktop.
void DesktopRemoteAccess::register_commands(Dispatcher& dispatcher, const LaunchServices& launch) {
    register_remote_access_commands(dispatcher, m_state,
                                    {*m_facilities.names, *m_facilities.autostart, launch.dialogs,
                                     m_facilities.login_executable});
}

} // namespace corvantile
