#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// What a music player says it is playing, each field the text the player gave (empty where it
// gave none). The now-playing reader decides what of it is published.
struct PlayerReport {
    std::string source; // "spotify" or "music"
    std::string track;
    std::string artist;
    std::string album;
    std::string album_art;    // Spotify only
    std::string track_url;    // Spotify only
    std::string duration_ms;  // whole milliseconds, decimal
    std::string position_sec; // whole seconds, decimal
};

// The music players on the desktop. Any thread; each call blocks for at most a few short
// time limits.
class MediaPlayers {
public:
    virtual ~MediaPlayers() = default;
    // Spotify's track when Spotify is playing; else the track of the first playing player of
    // a short list of music players; none when nothing plays. Only players already running are
    // asked (none is started by asking), and one that does not answer in time counts as not
    // playing.
    virtual std::optional<PlayerReport> now_playing() = 0;
};

// The bus name Spotify's desktop player takes.
inline constexpr std::string_view kSpotifyBusName = "org.mpris.MediaPlayer2.spotify";

// Which of the names on the bus are asked, in order: Spotify's, then the music players of the
// allowlist in the allowlist's order (a player's extra instances, "<name>.instance<digits>", in
// name order). Browsers and video players publish the same kind of name for whatever a page
// or a film plays: they are never on the list.
struct PlayerNames {
    std::optional<std::string> spotify;
    std::vector<std::string> music;
};
PlayerNames pick_player_names(const std::vector<std::string>& bus_names);

} // namespace corvantile
