/*
 * Finds out over D-Bus what a music player is playing right now. A lookup lists the names on the
 * bus, has pick_player_names sort out the ones to ask, then fetches each candidate's properties in
 * turn until one reports that it is playing. Replies pass through small readers that turn missing
 * or oddly typed values into empty text, so one bad field doesn't lose the report. Nothing is kept
 * between lookups but the connection and the time limit, and a failed call counts as no player.
 */
#include "platform/gtk/mpris_players.hpp"

#include <string>
#include <vector>

namespace corvantile::platform::gtk {

namespace {

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";

// One call with the time limit, never starting a service for its name. Null when the call
// failed, timed out or the name is gone.
GVariant* call(GDBusConnection* connection, const char* name, const char* path,
               const char* interface, const char* method, GVariant* parameters,
               const GVariantType* reply_type, std::chrono::milliseconds limit) {
    // A reply that doesn't match reply_type is a failure too, so callers may unpack a non-null
    // reply without checking its shape. A floating `parameters` is consumed here, and the caller
    // owns the returned reference.
    return g_dbus_connection_call_sync(connection, name, path, interface, method, parameters,
                                       reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       int(limit.count()), nullptr, nullptr);
}

std::vector<std::string> bus_names(GDBusConnection* connection, std::chrono::milliseconds limit) {
    std::vector<std::string> names;
    g_autoptr(GVariant) reply =
        call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "ListNames", nullptr, G_VARIANT_TYPE("(as)"), limit);
    if (!reply)
        return names;
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const char* name = nullptr;
    // "&s" lends a pointer into the reply instead of allocating, so each name is copied into the
    // vector before the reply is released.
    while (g_variant_iter_next(iter, "&s", &name))
        names.emplace_back(name);
    return names;
}

std::string text_of(GVariant* value) {
    // The type check comes first because g_variant_get_string is only valid on string types; null
    // or another type reads as empty text.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    return {};
}

// xesam:artist is a list of names; a player that sends one text is taken as it is.
std::string artists_of(GVariant* value) {
    if (!value)
        return {};
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY))
        return text_of(value);
    std::string joined;
    // Only the array is allocated; the strings belong to `value`, so g_autofree is enough and they
    // must be copied while it lives.
    g_autofree const char** names = g_variant_get_strv(value, nullptr);
    // The list ends at a null pointer. Two names "A" and "B" give "A, B", and an empty list gives
    // empty text.
    for (const char** n = names; n && *n; ++n)
        joined += (joined.empty() ? "" : ", ") + std::string(*n);
    return joined;
}

// A length or position in microseconds; players send it signed, unsigned or (rarely) as a
// double.
std::optional<long double> microseconds_of(GVariant* value) {
    if (!value)
        return std::nullopt;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
        return static_cast<long double>(g_variant_get_int64(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
        return static_cast<long double>(g_variant_get_uint64(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return static_cast<long double>(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
        return static_cast<long double>(g_variant_get_double(value));
    return std::nullopt;
}

// Whole units of `per` microseconds as decimal text; a negative or unreadable value is text
// the reader refuses, so it is published as null.
std::string whole_units(GVariant* value, long double per) {
    auto us = microseconds_of(value);
    // Written as !(>= 0) so that NaN from a double is refused along with negatives. The upper
    // bound stays just under 2^64 (about 1.845e19), which keeps the cast below defined. A missing
    // value gives "", one out of range gives "-".
    if (!us || !(*us >= 0) || *us > 1.8e19L)
        return us ? "-" : "";
    // The cast drops the fraction: a position of 61900000 with `per` 1e6 gives "61", and a length
    // of 215500000 with 1e3 gives "215500".
    return std::to_string(static_cast<unsigned long long>(*us / per));
}

// The player's properties when it is playing.
std::optional<PlayerReport> ask_player(GDBusConnection* connection, const std::string& name,
                                       const char* source, std::chrono::milliseconds limit) {
    g_autoptr(GVariant) reply =
        call(connection, name.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "GetAll",
             g_variant_new("(s)", kPlayerInterface), G_VARIANT_TYPE("(a{sv})"), limit);
    if (!reply)
        return std::nullopt;
    g_autoptr(GVariant) properties = g_variant_get_child_value(reply, 0);
    g_autoptr(GVariant) status =
        g_variant_lookup_value(properties, "PlaybackStatus", G_VARIANT_TYPE_STRING);
    if (text_of(status) != "Playing")
        return std::nullopt;
    g_autoptr(GVariant) metadata =
        g_variant_lookup_value(properties, "Metadata", G_VARIANT_TYPE_VARDICT);
    // No type is demanded here or for the metadata fields below, since the readers accept several
    // and sort them out themselves.
    g_autoptr(GVariant) position = g_variant_lookup_value(properties, "Position", nullptr);
    PlayerReport report;
    report.source = source;
    if (metadata) {
        g_autoptr(GVariant) title = g_variant_lookup_value(metadata, "xesam:title", nullptr);
        g_autoptr(GVariant) artist = g_variant_lookup_value(metadata, "xesam:artist", nullptr);
        g_autoptr(GVariant) album = g_variant_lookup_value(metadata, "xesam:album", nullptr);
        g_autoptr(GVariant) length = g_variant_lookup_value(metadata, "mpris:length", nullptr);
        report.track = text_of(title);
        report.artist = artists_of(artist);
        report.album = text_of(album);
        report.duration_ms = whole_units(length, 1e3L);
        if (report.source == "spotify") {
            g_autoptr(GVariant) art = g_variant_lookup_value(metadata, "mpris:artUrl", nullptr);
            g_autoptr(GVariant) url = g_variant_lookup_value(metadata, "xesam:url", nullptr);
            report.album_art = text_of(art);
            report.track_url = text_of(url);
        }
    }
    report.position_sec = whole_units(position, 1e6L);
    return report;
}

} // namespace

MprisPlayers::MprisPlayers(GDBusConnection* connection, std::chrono::milliseconds call_limit)
    : m_connection(connection ? GObjectPtr<GDBusConnection>::retain(connection)
                              : GObjectPtr<GDBusConnection>()),
      m_call_limit(call_limit) {}

std::optional<PlayerReport> MprisPlayers::now_playing() {
    if (!m_connection)
        return std::nullopt;
    // The names are listed afresh on each lookup, so players that came or went are noticed. The
    // limit applies per call: with the default of one second and three players to ask, a lookup
    // can block for up to four seconds.
    const PlayerNames names = pick_player_names(bus_names(m_connection.get(), m_call_limit));
    // Spotify wins when several players are playing; if it is paused or doesn't answer, the others
    // are still asked, in the order of `names.music`.
    if (names.spotify)
        if (auto report = ask_player(m_connection.get(), *names.spotify, "spotify", m_call_limit))
            return report;
    for (const auto& name : names.music)
        if (auto report = ask_player(m_connection.get(), name, "music", m_call_limit))
            return report;
    return std::nullopt;
}

} // namespace corvantile::platform::gtk
