/*
 * Checks the text of an autostart entry, the folder it goes to, and how XdgAutostart adds and
 * removes the file. The environment is a lookup built from a map, so the cases do not depend on
 * the variables of the process running them, and files are written below temporary folders. The
 * first test also has GLib parse the text in a Python child, which shows that the quoting leads
 * back to the same path and not only to the expected fixture.
 */
#include "platform/linux/xdg_autostart.hpp"

#include "base/run_with_timeout.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace corvantile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempDir;

// Holds a space, an ampersand, double quotes, a dollar sign, a percent sign and a backslash, which
// the Exec line must quote, escape or double to keep as they are.
const std::string kAwkwardPath = "/home/u/A&B dir/\"q\"/$HOME/100%/back\\slash/corvantile";

EnvLookup env_of(std::map<std::string, std::string> values) {
    // The lambda owns the map, so the lookup stays usable after env_of returns. A missing name
    // gives nullopt, which is not the same as a variable set to an empty string.
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(XdgAutostart, TheEntryQuotesThePathByTheDesktopEntryRules) {
    auto text = autostart_entry_text({"com.corvantile.desktop.login", "Corvantile", kAwkwardPath});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              read_file(std::string(CORVANTILE_FIXTURES_DIR) + "/autostart/login_entry.desktop"));

    // GLib reads the entry back as the desktop will: the value's escapes, then the Exec
    // quoting; "%%" stays for the launch to turn into "%".
    TempDir dir;
    const std::string file = dir.path() + "/entry.desktop";
    test_support::write_file(file, *text);
    // The arguments are joined with a zero byte, so a path split at its space into two arguments
    // would not equal kAwkwardPath.
    auto read = run_with_timeout(
        ChildCommand("/usr/bin/python3")
            .args({"-c",
                   "import sys\nfrom gi.repository import GLib\nk = GLib.KeyFile()\n"
                   "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
                   "ok, argv = GLib.shell_parse_argv(k.get_string('Desktop Entry', 'Exec'))\n"
                   "sys.stdout.write('\\0'.join(a.replace('%%', '%') for a in argv))\n",
                   file}),
        30s);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stdout_bytes, kAwkwardPath) << read->stderr_bytes;
}

TEST(XdgAutostart, APathOrNameWithALineBreakIsRefused) {
    // A tab is refused like the two line breaks, and the name is held to the rule as well as the
    // path.
    for (const AutostartEntry& entry : {AutostartEntry{"id", "Corvantile", "/opt/a\nb"},
                                        AutostartEntry{"id", "Corvantile", "/opt/a\rb"},
                                        AutostartEntry{"id", "Corvantile", "/opt/a\tb"},
                                        AutostartEntry{"id", "Corv\nantile", "/opt/a"}})
        EXPECT_FALSE(autostart_entry_text(entry)) << entry.executable << entry.name;

    TempDir home;
    XdgAutostart autostart(env_of({{"HOME", home.path()}}));
    // Written as it stands, this path would put a second Exec line into the entry. The refusal
    // must also leave no file behind.
    EXPECT_FALSE(autostart.add({"x", "Corvantile", "/opt/a\nExec=/bin/evil"}));
    EXPECT_FALSE(fs::exists(home.path() + "/.config/autostart/x.desktop"));
}

TEST(XdgAutostart, TheFolderFollowsXdgConfigHomeThenHome) {
    // A relative or empty XDG_CONFIG_HOME counts as unset and HOME is used instead; an empty HOME
    // counts as unset too, and then there is no folder.
    const struct {
        std::map<std::string, std::string> env;
        std::optional<std::string> folder;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/autostart"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/autostart"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/autostart"},
        {{{"HOME", "/h"}}, "/h/.config/autostart"},
        {{{"HOME", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autostart_folder(env_of(c.env)), c.folder);
}

TEST(XdgAutostart, AddWritesTheEntryPrivatelyAndRemoveTakesItAwayQuietly) {
    TempDir home;
    XdgAutostart autostart(env_of({{"HOME", home.path()}}));
    const std::string file =
        home.path() + "/.config/autostart/com.corvantile.desktop.login.desktop";
    ASSERT_TRUE(autostart.add({"com.corvantile.desktop.login", "Corvantile", kAwkwardPath}));
    // The text is the same with an empty id, since the id goes only into the file name.
    EXPECT_EQ(read_file(file), *autostart_entry_text({"", "Corvantile", kAwkwardPath}));
    // Owner read and write, nothing for group or others; the mask leaves just the permission bits
    // to compare.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Adding under an id that already has a file replaces it. The path is quoted even though it
    // has no special characters.
    ASSERT_TRUE(autostart.add({"com.corvantile.desktop.login", "Corvantile", "/opt/c/corvantile"}));
    EXPECT_NE(read_file(file).find("Exec=\"/opt/c/corvantile\"\n"), std::string::npos);
    autostart.remove("com.corvantile.desktop.login");
    EXPECT_FALSE(fs::exists(file));
    // The file is already gone here, and removing it again must not throw.
    autostart.remove("com.corvantile.desktop.login");

    XdgAutostart homeless(env_of({}));
    auto refused = homeless.add({"x", "Corvantile", "/opt/a"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no home folder (HOME is not set)");
    // The id becomes part of the file name, so "../x" would name a file outside the autostart
    // folder.
    EXPECT_FALSE(autostart.add({"../x", "Corvantile", "/opt/a"}));
}

} // namespace
} // namespace corvantile
