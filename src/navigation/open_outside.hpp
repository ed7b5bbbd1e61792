#pragma once

#include "base/log.hpp"
#include "base/url.hpp"
#include "platform/opener.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The one host of the Spotify web player: web-player links are recognised on it and the
// fallback address is built on it.
inline constexpr std::string_view kSpotifyWebPlayerHost = "open.spotify.com";

// A link to something Spotify plays: kind is one of "track", "album", "artist", "playlist",
// "episode", "show"; id is 16 to 32 ASCII letters or digits.
struct SpotifyLink {
    std::string kind;
    std::string id;
    friend bool operator==(const SpotifyLink&, const SpotifyLink&) = default;
};

// spotify:<kind>:<id>, or https on the web player's host with /<kind>/<id> after an optional
// "intl-xx" segment. Anything else, or a kind or id out of the rules, is none.
std::optional<SpotifyLink> spotify_link(const Url& url);

// What leaving the application hands to the desktop's default handler.
struct OutsidePlan {
    // Handed over first. None: nothing opens.
    std::optional<std::string> address;
    // For a Spotify link: the web-player address, tried (after the log line) only when no
    // handler took `address`.
    std::optional<std::string> fallback;
    friend bool operator==(const OutsidePlan&, const OutsidePlan&) = default;
};

// A Spotify link opens the Spotify application by its own address, else the web player;
// http, https and mailto open as they stand; every other link opens nothing.
OutsidePlan plan_open_outside(const Url& url);

// Carries out plan_open_outside. Reports nothing back: a link leaving the application is
// cancelled in the window whether or not it opened. Main thread.
void open_outside(const Url& url, Opener& opener, const LogSink& log);

// The fallback line of a Spotify link without a desktop client.
inline constexpr std::string_view kSpotifyFallbackLine =
    "spotify: no desktop client, opening the web player (T-1062)";

// A request for a new window (window.open, a link with a target) never makes one: the address
// is opened outside, whatever it is, the application's own included. None when the address
// does not parse; the caller refuses the window either way.
std::optional<Url> new_window_opens_outside(std::string_view uri);

} // namespace corvantile
