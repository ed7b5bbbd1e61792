/*
 * Puts fake players on a message bus of the test's own and compares what now_playing() reports
 * with the expected track. In the table test each row's JSON goes to a Python script, and the
 * question is asked only once the script says its players are ready. describe() flattens the
 * answer into one string, so a single comparison covers source, track, addresses and times. The
 * other tests cover a player the bus could start but has not, and having no bus.
 */
#include "platform/gtk/mpris_players.hpp"

#include "base/child_process.hpp"
#include "base/json.hpp"
#include "test_support/private_bus.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using platform::gtk::GObjectPtr;
using platform::gtk::MprisPlayers;

const std::string kPlayer = std::string(CORVANTILE_FIXTURES_DIR) + "/mpris/fake_player.py";
const std::string kPrefix = "org.mpris.MediaPlayer2.";

// A session bus of the test's own; `services` are the .service files of the players it can
// start (file name, contents).
class PrivateBus {
public:
    // The service files and the configuration naming their folder must be on disk before the
    // daemon starts, because it reads them as it comes up.
    explicit PrivateBus(const std::vector<std::pair<std::string, std::string>>& services = {}) {
        std::filesystem::create_directories(service_folder());
        for (const auto& [name, contents] : services)
            test_support::write_file(service_folder() + "/" + name, contents);
        // The desktop's own session bus settings, with one more folder of activatable
        // services.
        test_support::write_file(
            m_dir.path() + "/bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><include>/usr/share/dbus-1/session.conf</include><servicedir>" +
                service_folder() + "</servicedir></busconfig>\n");
        m_bus.emplace(m_dir.path(), m_dir.path() + "/bus.conf");
    }

    GDBusConnection* connection() const { return m_bus->connection(); }
    const std::string& address() const { return m_bus->address(); }
    std::string service_folder() const { return m_dir.path() + "/services"; }

    // Puts players on the bus; they stay until the bus ends.
    bool start_players(const Json& players) {
        auto child = Child::spawn(ChildCommand("/usr/bin/python3")
                                      .args({kPlayer, address(), players.dump()})
                                      .stdout_mode(ChildStdio::kPipe));
        if (!child)
            return false;
        UniqueFd out = child->take_stdout();
        // Without this wait a test could ask before the players' names are on the bus, which would
        // look the same as nothing playing.
        const bool ready = test_support::first_line(out.get()) == "ready";
        m_players.push_back(std::move(*child));
        return ready;
    }

private:
    // Members are destroyed in reverse order: the player processes first, then the daemon, then
    // the folder holding its configuration.
    test_support::TempDir m_dir;
    std::optional<test_support::PrivateBusDaemon> m_bus;
    std::vector<Child> m_players;
};

// MPRIS counts time in microseconds: the length 215'000'000 is reported as 215000 ms, and the
// position 42'700'000 as 42 whole seconds with the fraction dropped.
Json player(const std::string& name, const std::string& status, const std::string& title) {
    return {{"name", kPrefix + name},
            {"status", status},
            {"title", title},
            {"artist", {"One", "Two"}},
            {"album", "Album"},
            {"artUrl", "https://art/" + title},
            {"url", "https://open/" + title},
            {"length", 215'000'000},
            {"position", 42'700'000}};
}

// The player never answers.
Json hanging(Json spec) {
    spec["hang"] = true;
    return spec;
}

// An empty field leaves its bars side by side: "Album|||215000" means that neither art nor a track
// address was reported.
std::string describe(const std::optional<PlayerReport>& r) {
    if (!r)
        return "nothing";
    return r->source + "|" + r->track + "|" + r->artist + "|" + r->album + "|" + r->album_art +
           "|" + r->track_url + "|" + r->duration_ms + "|" + r->position_sec;
}

TEST(MprisPlayers, TheTrackOfSpotifyOrTheFirstPlayingMusicPlayer) {
    struct Case {
        std::string name;
        Json players;
        std::string report;
    };
    // The order within a row does not decide the answer: spotify is reported though listed second,
    // and elisa is reported though strawberry, also playing, stands before it.
    const Case cases[] = {
        {"nothing on the bus", Json::array(), "nothing"},
        {"spotify playing comes first",
         {player("rhythmbox", "Playing", "R"), player("spotify", "Playing", "S")},
         "spotify|S|One, Two|Album|https://art/S|https://open/S|215000|42"},
        {"spotify paused, music playing: no art, no address",
         {player("spotify", "Paused", "S"), player("rhythmbox", "Playing", "R")},
         "music|R|One, Two|Album|||215000|42"},
        {"the first playing player of the allowlist",
         {player("rhythmbox", "Stopped", "R"), player("strawberry", "Playing", "T"),
          player("elisa", "Playing", "E")},
         "music|E|One, Two|Album|||215000|42"},
        {"a browser or a video player is never published",
         {player("firefox.instance_1_7", "Playing", "F"), player("vlc", "Playing", "V"),
          player("chromium.instance9", "Playing", "C")},
         "nothing"},
        {"a player that does not answer in time is passed over",
         {hanging(player("rhythmbox", "Playing", "R")), player("elisa", "Playing", "E")},
         "music|E|One, Two|Album|||215000|42"},
    };
    for (const auto& c : cases) {
        // A new bus for each row, so no player of an earlier row can answer.
        PrivateBus bus;
        ASSERT_TRUE(bus.connection()) << "no private bus";
        ASSERT_TRUE(bus.start_players(c.players)) << c.name;
        MprisPlayers players(bus.connection(), 300ms);
        EXPECT_EQ(describe(players.now_playing()), c.report) << c.name;
    }
}

TEST(MprisPlayers, APlayerTheBusCouldStartIsNotStartedByAsking) {
    const Json activated = Json::array({player("rhythmbox", "Playing", "R")});
    // The single quotes in Exec keep the JSON together as one argument, so the player's data must
    // not contain a single quote itself.
    PrivateBus bus({{"rhythmbox.service", "[D-BUS Service]\nName=" + kPrefix +
                                              "rhythmbox\nExec=/usr/bin/python3 " + kPlayer +
                                              " --activated '" + activated.dump() + "'\n"}});
    ASSERT_TRUE(bus.connection());
    // A generous limit: with a short one, a player wrongly started by the question might miss the
    // deadline, and "nothing" would prove little.
    MprisPlayers players(bus.connection(), 5s);
    EXPECT_EQ(describe(players.now_playing()), "nothing");

    g_autoptr(GError) error = nullptr;
    // The bus does start it for a caller that allows it: the answer above was not for want of
    // a player that could run.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus.connection(), (kPrefix + "rhythmbox").c_str(), "/org/mpris/MediaPlayer2",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "PlaybackStatus"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    ASSERT_TRUE(reply) << error->message;
    // The same object is asked again, so its earlier "nothing" must not stick once the player is
    // running.
    EXPECT_EQ(describe(players.now_playing()), "music|R|One, Two|Album|||215000|42");
}

TEST(MprisPlayers, NoBusMeansNothingPlays) {
    MprisPlayers players(nullptr);
    EXPECT_EQ(describe(players.now_playing()), "nothing");
}

} // namespace
} // namespace corvantile
