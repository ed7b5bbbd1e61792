/*
 * Checks which media players are picked from the names on the session bus: Spotify in a field of
 * its own, and listed music players in a fixed order whatever the order on the bus.
 */
#include "platform/media_players.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(MediaPlayers, OnlySpotifyAndAllowlistedMusicPlayersAreAsked) {
    struct Case {
        std::string name;
        std::vector<std::string> on_bus;
        std::optional<std::string> spotify;
        std::vector<std::string> music;
    };
    const std::string p = "org.mpris.MediaPlayer2.";
    // A player matches by its exact name or with ".instance" and digits after it, so
    // "elisa.instance" and "elisa.instance1x" are both passed over. Instances are not ordered by
    // number: "instance20" comes before "instance3".
    const Case cases[] = {
        {"nothing", {"org.freedesktop.DBus", ":1.4"}, std::nullopt, {}},
        {"spotify and a music player",
         {p + "rhythmbox", p + "spotify"},
         p + "spotify",
         {p + "rhythmbox"}},
        {"browsers and video players are never asked",
         {p + "firefox.instance_1_42", p + "chromium.instance2", p + "vlc", p + "mpv",
          p + "plasma-browser-integration", p + "totem"},
         std::nullopt,
         {}},
        {"allowlist order, then instance order",
         {p + "strawberry", p + "elisa.instance20", p + "rhythmbox", p + "elisa.instance3"},
         std::nullopt,
         {p + "rhythmbox", p + "elisa.instance20", p + "elisa.instance3", p + "strawberry"}},
        {"a longer name that starts like a player is another player",
         {p + "rhythmboxer", p + "elisa.instance", p + "elisa.instance1x", p + "spotifyd",
          "org.mpris.MediaPlayer2X.rhythmbox"},
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        const PlayerNames picked = pick_player_names(c.on_bus);
        EXPECT_EQ(picked.spotify, c.spotify) << c.name;
        // Compares whole lists, so a wrong order fails as well.
        EXPECT_EQ(picked.music, c.music) << c.name;
    }
}

} // namespace
} // namespace corvantile
