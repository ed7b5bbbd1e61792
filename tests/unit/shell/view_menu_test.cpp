/*
 * Checks the View menu's entries and how the choice to allow the Web Inspector is applied and
 * kept. The choice is the mere presence of an empty marker file: toggle_inspector changes the
 * view, saves or removes the marker to match, and returns the state the view really has. A later
 * launch asks inspector_choice_saved and hands the answer to set_inspectable. A fake view, an
 * environment made from a map, a collected log and a folder per test stand in for the real
 * surroundings.
 */
#include "shell/view_menu.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace corvantile {
namespace {

namespace fs = std::filesystem;

TEST(ViewMenu, ItemsAndActions) {
    using K = MenuItemSpec::Kind;
    EXPECT_EQ(view_menu_items(false),
              (std::vector<MenuItemSpec>{
                  {K::plain, "reload", "Reload", "<Primary>r", false},
                  {K::separator, "", "", "", false},
                  {K::check, "web-inspector", "Allow Web Inspector", "", false},
              }));
    EXPECT_TRUE(view_menu_items(true)[2].checked);

    EXPECT_EQ(menu_action_for("reload"), MenuAction::reload);
    EXPECT_EQ(menu_action_for("web-inspector"), MenuAction::toggle_inspector);
    // Names must match whole and with their case; a trailing space or an underscore for the hyphen
    // is enough to miss. The empty name matters because the separator carries it.
    for (std::string_view other : {"", "Reload", "reload ", "web_inspector", "quit"})
        EXPECT_EQ(menu_action_for(other), MenuAction::none) << other;
}

struct FakeInspector : WebInspector {
    bool flag = false;
    // When false, a change is dropped without an error, so only asking is_inspectable afterwards
    // reveals it.
    bool sticks = true; // whether the web view takes a change
    void set_inspectable(bool inspectable) override {
        if (sticks)
            flag = inspectable;
    }
    bool is_inspectable() const override { return flag; }
};

class Inspector : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folders.
        m_root = fs::temp_directory_path() /
                 ("cv-inspector-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by an aborted run may be in the way.
        // Removing a path that does not exist is no error.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    EnvLookup env(std::map<std::string, std::string> values) {
        // The map is captured by value, so the lookup stays usable after env returns. A missing
        // name gives nullopt, which is distinct from a variable set to an empty string.
        return [values](const char* name) -> std::optional<std::string> {
            auto it = values.find(name);
            if (it == values.end())
                return std::nullopt;
            return it->second;
        };
    }

    std::vector<std::string> m_log;
    LogSink sink() {
        // Holds a pointer to the fixture, so a sink must not be used after its test has ended.
        return [this](std::string_view line) { m_log.emplace_back(line); };
    }
    fs::path m_root;
};

// XDG_DATA_HOME takes the place of the .local/share folder under HOME when both are set. With
// neither there is no path at all, which callers have to handle.
TEST_F(Inspector, MarkerPathInTheDataFolder) {
    EXPECT_EQ(inspector_marker_path(env({{"HOME", "/home/u"}})),
              "/home/u/.local/share/com.corvantile.desktop/web-inspector");
    EXPECT_EQ(inspector_marker_path(env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}})),
              "/data/com.corvantile.desktop/web-inspector");
    EXPECT_EQ(inspector_marker_path(env({})), std::nullopt);
}

TEST_F(Inspector, ChoiceSurvivesARestart) {
    // Only m_root exists at this point; the folders below it are missing, so saving the choice has
    // to create them.
    const auto marker = inspector_marker_path(env({{"HOME", m_root.string()}}));
    ASSERT_TRUE(marker);
    EXPECT_FALSE(inspector_choice_saved(marker));

    FakeInspector view;
    EXPECT_TRUE(toggle_inspector(view, marker, true, sink()));
    EXPECT_TRUE(view.flag);
    EXPECT_TRUE(fs::is_regular_file(*marker));
    EXPECT_EQ(fs::file_size(*marker), 0u);
    EXPECT_EQ(m_log, std::vector<std::string>{"inspector: the Web Inspector may open - right-click "
                                              "the page, Inspect Element (T-988)"});

    // The next launch reads the choice from the marker alone.
    EXPECT_TRUE(inspector_choice_saved(marker));
    // A fresh fake starts switched off, so it can end up on only through the saved choice.
    FakeInspector next_launch;
    EXPECT_TRUE(set_inspectable(next_launch, inspector_choice_saved(marker), sink()));
    EXPECT_TRUE(next_launch.flag);

    // Turning it off removes the marker silently, and again when it is already gone.
    m_log.clear();
    EXPECT_FALSE(toggle_inspector(view, marker, false, sink()));
    EXPECT_FALSE(fs::exists(*marker));
    // The false returned is the view's state and not a failure; a marker that is already gone
    // counts as removed.
    EXPECT_FALSE(toggle_inspector(view, marker, false, sink()));
    EXPECT_TRUE(m_log.empty());
    EXPECT_FALSE(inspector_choice_saved(marker));
}

TEST_F(Inspector, AnExistingMarkerIsEmptiedNotRead) {
    const std::string marker = (m_root / "web-inspector").string();
    std::ofstream(marker) << "anything";
    FakeInspector view;
    EXPECT_TRUE(toggle_inspector(view, marker, true, sink()));
    EXPECT_EQ(fs::file_size(marker), 0u);
}

TEST_F(Inspector, AChangeThatDoesNotTakeShowsTheRealState) {
    const std::string marker = (m_root / "web-inspector").string();
    FakeInspector view;
    view.sticks = false;
    EXPECT_FALSE(toggle_inspector(view, marker, true, sink()));
    // The marker follows the state the view reports, not the one asked for; otherwise the next
    // launch would start from a choice that had no effect.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(m_log, std::vector<std::string>{"inspector: inspectable did NOT take (T-988)"});
}

TEST_F(Inspector, AMarkerThatCannotBeSavedIsLoggedAndTheViewStands) {
    // A plain file where the data folder should be: no folder can be made under it, even by
    // root.
    std::ofstream(m_root / "blocker") << "x";
    const std::string marker = (m_root / "blocker" / "web-inspector").string();
    FakeInspector view;
    EXPECT_TRUE(toggle_inspector(view, marker, true, sink()));
    EXPECT_TRUE(view.flag);
    ASSERT_EQ(m_log.size(), 2u);
    // The first line tells that the inspector may open, the second that saving failed. Only the
    // fixed beginning is compared, as the text after the colon is left open.
    EXPECT_TRUE(m_log[1].starts_with("inspector: could not save the choice, it lasts until quit: "))
        << m_log[1];

    m_log.clear();
    EXPECT_FALSE(toggle_inspector(view, marker, false, sink()));
    // A single line this time, since turning off successfully logs nothing itself. A path blocked
    // by a plain file is a failure, unlike a marker that is simply absent.
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_TRUE(m_log[0].starts_with("inspector: could not save the choice, it lasts until quit: "))
        << m_log[0];
}

TEST_F(Inspector, NoDataFolderKeepsNothing) {
    FakeInspector view;
    EXPECT_TRUE(toggle_inspector(view, std::nullopt, true, sink()));
    EXPECT_FALSE(inspector_choice_saved(std::nullopt));
    // One line leaves no room for a failed save beside the one about turning on: having nowhere to
    // keep the choice is not treated as an error.
    EXPECT_EQ(m_log.size(), 1u);
}

} // namespace
} // namespace corvantile
