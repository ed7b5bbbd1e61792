#include "platform/media_players.hpp"

#include <algorithm>
#include <array>

namespace corvantile {

namespace {

constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";

// Music players only: each plays a music library, none plays what a web page or a film
// plays.
constexpr std::array<std::string_view, 12> kMusicPlayers = {
    "rhythmbox",  "Lollypop",  "elisa",     "GnomeMusic", "Amberol",  "strawberry",
    "clementine", "audacious", "quodlibet", "amarok",     "deadbeef", "cmus",
};

// Whether `name` is the player's own bus name or one of its instances.
bool names_player(std::string_view name, std::string_view player) {
    if (!name.starts_with(kMprisPrefix))
        return false;
    name.remove_prefix(kMprisPrefix.size());
    if (!name.starts_with(player))
        return false;
    name.remove_prefix(player.size());
    if (name.empty())
        return true;
    constexpr std::string_view kInstance = ".instance";
    if (!name.starts_with(kInstance) || name.size() == kInstance.size())
        return false;
    name.remove_prefix(kInstance.size());
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

PlayerNames pick_player_names(const std::vector<std::string>& bus_names) {
    PlayerNames picked;
    if (std::find(bus_names.begin(), bus_names.end(), kSpotifyBusName) != bus_names.end())
        picked.spotify = std::string(kSpotifyBusName);
    for (std::string_view player : kMusicPlayers) {
        std::vector<std::string> found;
        for (const auto& name : bus_names)
            if (names_player(name, player))
                found.push_back(name);
        std::sort(found.begin(), found.end());
        picked.music.insert(picked.music.end(), found.begin(), found.end());
    }
    return picked;
}

} // namespace corvantile
