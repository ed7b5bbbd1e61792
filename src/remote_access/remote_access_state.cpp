/*
 * Keeps the remote-access record in memory and in its JSON file. load() must run first: it reads
 * the file, repairs the device id and folder list, and stores the path that save() needs. Later
 * changes are made under the record's lock and followed by save(), which writes the whole record
 * again. Reading and writing share one text format, so load() can tell whether the file already
 * says what a save would write. The idle-sleep hold lives beside the record under its own lock and
 * is not itself saved.
 */
#include "remote_access/remote_access_state.hpp"

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/paths.hpp"
#include "base/secrets.hpp"
#include "base/state_file.hpp"
#include "base/utf8.hpp"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace corvantile {

namespace {

constexpr std::size_t kLabelChars = 80;
Result<std::string> read_text(const Json& value, std::string_view key) {
    if (!value.is_string())
        return make_error("`" + std::string(key) + "` is not a string");
    return value.get<std::string>();
}

Result<bool> read_switch(const Json& value, std::string_view key) {
    if (!value.is_boolean())
        return make_error("`" + std::string(key) + "` is not a boolean");
    return value.get<bool>();
}

// All three texts are required; other keys in the object are ignored.
Result<Folder> read_folder(const Json& value) {
    if (!value.is_object())
        return make_error("a folder is not an object");
    Folder folder;
    // Ties each key to the member it fills. The order also decides which missing key is reported
    // first.
    for (auto [key, out] : {std::pair{"id", &folder.id}, std::pair{"path", &folder.path},
                            std::pair{"label", &folder.label}}) {
        const auto found = value.find(key);
        if (found == value.end())
            return make_error(std::string("a folder has no `") + key + "`");
        auto text = read_text(*found, key);
        if (!text)
            return make_error(text.error());
        *out = std::move(*text);
    }
    return folder;
}

// The size is tested before the items are indexed, so a shorter list is refused without reaching
// past its end. ["n1", 1700] becomes nonce "n1" with expiry 1700.
Result<UsedNonce> read_used(const Json& value) {
    // A negative expiry parses as a signed integer, a fraction or one beyond 2^64-1 as a
    // floating-point number: only the unsigned kind is an expiry.
    if (!value.is_array() || value.size() != 2 || !value[0].is_string() ||
        !value[1].is_number_unsigned())
        return make_error("a `used` entry is not [text, expiry]");
    return UsedNonce{value[0].get<std::string>(), value[1].get<std::uint64_t>()};
}

// Keeps the order of the items and fails as a whole on the first bad one. `key` serves only the
// error text, and callers must name T because it cannot be deduced from the arguments.
template <class T, class Read>
Result<std::vector<T>> read_list(const Json& value, std::string_view key, Read read) {
    if (!value.is_array())
        return make_error("`" + std::string(key) + "` is not a list");
    std::vector<T> out;
    for (const auto& item : value) {
        auto one = read(item);
        if (!one)
            return make_error(one.error());
        out.push_back(std::move(*one));
    }
    return out;
}

} // namespace

// load() compares this text byte for byte with the file, so a change of key order or layout here
// makes existing files be rewritten at the next start.
std::string remote_access_file_text(const Persisted& record) {
    OrderedJson folders = OrderedJson::array();
    for (const auto& folder : record.folders)
        folders.push_back(
            OrderedJson{{"id", folder.id}, {"path", folder.path}, {"label", folder.label}});
    OrderedJson used = OrderedJson::array();
    for (const auto& entry : record.used)
        used.push_back(OrderedJson::array({entry.nonce, entry.expiry}));
    OrderedJson file;
    file["deviceId"] = record.device_id;
    file["on"] = record.on;
    file["keepAwake"] = record.keep_awake;
    file["openAtLogin"] = record.open_at_login;
    file["folders"] = std::move(folders);
    file["used"] = std::move(used);
    return to_pretty(file);
}

Result<Persisted> parse_remote_access_file(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed)
        return make_error(parsed.error());
    const Json& file = *parsed;
    if (!file.is_object())
        return make_error("the file is not an object");
    // Starts from the defaults, so an absent key simply leaves its field at the default.
    Persisted record;
    // A key that matches no branch is skipped. It is also lost at the next save, which writes
    // known keys only.
    for (const auto& [key, value] : file.items()) {
        if (key == "deviceId") {
            auto id = read_text(value, key);
            if (!id)
                return make_error(id.error());
            record.device_id = std::move(*id);
        } else if (key == "on" || key == "keepAwake" || key == "openAtLogin") {
            // The three switches share one type check; the conditional below picks which field
            // receives the value.
            auto on = read_switch(value, key);
            if (!on)
                return make_error(on.error());
            (key == "on"          ? record.on
             : key == "keepAwake" ? record.keep_awake
                                  : record.open_at_login) = *on;
        } else if (key == "folders") {
            auto folders = read_list<Folder>(value, key, read_folder);
            if (!folders)
                return make_error(folders.error());
            record.folders = std::move(*folders);
        } else if (key == "used") {
            auto used = read_list<UsedNonce>(value, key, read_used);
            if (!used)
                return make_error(used.error());
            record.used = std::move(*used);
        }
    }
    return record;
}

// Checks the shape only: the version and variant digits may be any lower-case hex digit, and upper
// case is refused.
bool is_acceptable_device_id(std::string_view id) {
    if (id.size() != 36 || id == "00000000-0000-4000-8000-000000000000")
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string new_device_id() {
    std::array<unsigned char, 16> bytes{};
    // Idempotent and thread-safe; the random source must be ready before its first use.
    [[maybe_unused]] const int ready = sodium_init();
    randombytes_buf(bytes.data(), bytes.size());
    // The high half of this byte becomes 4, the UUID version: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10, the UUID variant: 0xFF turns into 0xBF and 0x00 into 0x80.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Sixteen bytes give 32 digits; cut into 8, 4, 4, 4 and 12 with four dashes, they make the 36
    // characters is_acceptable_device_id expects.
    const std::string digits = hex_digits(bytes.data(), bytes.size());
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

Folder make_folder(std::string_view canonical_path) {
    Folder folder;
    folder.path = utf8::lossy(canonical_path);
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    // Hashes the stored text, after the replacement of invalid bytes, so the id always agrees with
    // the path the file keeps.
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(folder.path.data()),
                       folder.path.size());
    // Eight bytes of the digest give the 16 hex digits after "f-".
    folder.id = "f-" + hex_digits(digest.data(), 8);
    // "/srv/work" is labelled "work"; "/" has no final component, so the whole path serves
    // instead.
    std::string name = std::filesystem::path(std::string(canonical_path)).filename().string();
    if (name.empty())
        name = std::string(canonical_path);
    take_chars(folder.label, name, kLabelChars);
    return folder;
}

// Returns a copy, which stays valid when the vector changes later.
std::optional<Folder> find_folder_by_id(const std::vector<Folder>& folders, std::string_view id) {
    for (const auto& folder : folders)
        if (folder.id == id)
            return folder;
    return std::nullopt;
}

void drop_missing_folders(Persisted& record) {
    std::erase_if(record.folders, [](const Folder& folder) {
        struct stat info {};
        return ::stat(folder.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
    });
}

void RemoteAccessState::load(const std::optional<std::string>& data_folder) {
    Persisted record;
    std::optional<std::string> path;
    bool unreadable = false;
    std::string text;
    unsigned permissions = 0; // of the file read, which the save leaves at 0600
    if (data_folder) {
        path = join_path(*data_folder, std::string(kRemoteAccessFile));
        // Read without following a link or waiting on a FIFO, and only up to the bound: the
        // load runs on the main thread before the window shows.
        const StateFileRead read = read_state_file(*path, text, kStateFileMaxBytes, &permissions);
        if (read == StateFileRead::Found) {
            // The record is replaced only when the whole text parses, so a bad file contributes
            // none of its values.
            if (auto parsed = parse_remote_access_file(text))
                record = std::move(*parsed);
            else
                unreadable = true;
        } else {
            // A missing file leaves nothing to keep aside; every other failure marks the file for
            // the ".bak" move in save().
            unreadable = read != StateFileRead::Missing;
        }
    }
    // Also covers the first start, where the id is still empty. Without a data folder nothing is
    // saved, so each launch gets a new id.
    if (!is_acceptable_device_id(record.device_id))
        record.device_id = new_device_id();
    // Examines the disk, so it works on the local record before any lock is taken.
    drop_missing_folders(record);
    // The folder must exist before save() can write into it. An error is ignored here because the
    // write itself reports its failure.
    if (data_folder) {
        std::error_code ignored;
        std::filesystem::create_directories(*data_folder, ignored);
    }
    {
        std::lock_guard save_lock(m_save);
        m_keep_unreadable = unreadable;
    }
    // Must come before save(), which returns without writing while no path is stored.
    state_path.with([&](std::optional<std::string>& stored) { stored = path; });
    // The comparison sees the repaired record: a replaced id or a dropped folder makes the texts
    // differ and so leads to a save.
    const auto [on, same] = persisted.with([&](Persisted& stored) {
        stored = std::move(record);
        return std::pair(stored.on, remote_access_file_text(stored) == text);
    });
    // A file that already says what the save would write, private to the user as the save
    // leaves it, is left as it is: no write and sync to disk on every start.
    const bool kept_as_saved = same && !unreadable && path && permissions == 0600;
    // The same text with permissions 0644 is still saved again, to make the file private.
    if (!kept_as_saved)
        save();
    // The record's lock is released before keep_awake(), which may wait on the system.
    if (on && persisted.with([](const Persisted& p) { return p.keep_awake; }))
        keep_awake();
    log(on ? "remote access: on" : "remote access: off");
}

// The lock spans the request, so a second caller waits, finds the hold and returns.
// stop_keep_awake() and keeping_awake() wait for it too.
void RemoteAccessState::keep_awake() {
    std::lock_guard lock(m_awake_mutex);
    if (m_awake)
        return;
    auto hold = m_power.inhibit_idle_sleep("Remote access takes work from your other devices");
    if (!hold) {
        log("remote access: could not keep this computer awake: " + hold.error());
        return;
    }
    m_awake = std::move(*hold);
    log("remote access: keeping this computer awake");
}

void RemoteAccessState::stop_keep_awake() {
    // Declared outside the inner block so that it is destroyed after the lock is gone. The move
    // leaves m_awake empty, ready for the next keep_awake().
    std::unique_ptr<PowerInhibition> hold;
    {
        std::lock_guard lock(m_awake_mutex);
        hold = std::move(m_awake);
    }
    // Let go outside the lock: letting go may wait on the system.
}

bool RemoteAccessState::keeping_awake() const {
    std::lock_guard lock(m_awake_mutex);
    return m_awake != nullptr;
}

// Never call this from inside `persisted.with`: it takes that lock itself and would wait on its
// own caller.
void RemoteAccessState::save() {
    std::lock_guard save_lock(m_save);
    const auto path = state_path.copy();
    if (!path)
        return;
    // Taken while m_save is held: a second save waits, then takes a newer snapshot and writes
    // last.
    const std::string text = persisted.with(remote_access_file_text);
    if (m_keep_unreadable) {
        // The reset must not cost the user a file we could not understand: it is moved aside
        // (over an older copy) before the new one is written, and a save that cannot move it
        // writes nothing.
        const std::string kept = *path + ".bak";
        // ENOENT means there is no file left to keep, so the save goes on.
        if (::rename(path->c_str(), kept.c_str()) != 0 && errno != ENOENT) {
            log(std::string("remote access: could not save its state: ") + std::strerror(errno));
            return;
        }
        // Cleared only once the move is done: a failed move is tried again by the next save, and
        // later saves do not push a good file over the kept copy.
        m_keep_unreadable = false;
    }
    if (auto written = write_state_file(*path, text); !written)
        log("remote access: could not save its state: " + written.error());
}

} // namespace corvantile
