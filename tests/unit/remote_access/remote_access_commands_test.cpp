/*
 * Sends the page's remote-access commands through a real Dispatcher to a state kept in real
 * folders, with fakes for the dialogs, computer name, login item and power hold. Rig joins these:
 * set wraps the input, call waits for the answer and turns it into text, and the tests then
 * compare the record, its file, the dialogs, the holds and the log. A dialog's answer has to be
 * scripted before the call that brings it up, because that call waits for it. The keep-awake tests
 * build a RemoteAccessState directly, without the rig.
 */
#include "remote_access/remote_access_commands.hpp"

#include "test_support/fake_autostart.hpp"
#include "test_support/fake_computer_name.hpp"
#include "test_support/fake_dialogs.hpp"
#include "test_support/fake_main_thread.hpp"
#include "test_support/fake_power_inhibitor.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

namespace corvantile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;

// These are positions in the consent dialog's buttons, {"Turn on", "Cancel"}, and must follow any
// change in their order.
constexpr std::size_t kTurnOn = 0;
constexpr std::size_t kCancel = 1;

// Everything the commands touch: real folders in the user's home (the system's temporary
// folder is a system folder), the state loaded from a data folder there, fakes of the desktop.
struct Rig {
    Rig() {
        test_support::FakeMainThread::install();
        waiter.attach(dialogs);
        // The folders have to exist beforehand, since one that is missing is refused.
        for (const char* name : {"a", "b", "c"})
            fs::create_directories(folder(name));
        state.load(dir.path() + "/data");
        // The path given here is the executable that the login item test expects to find in the
        // autostart entry.
        register_remote_access_commands(dispatcher, state,
                                        {names, autostart, waiter, "/opt/corvantile/corvantile"});
    }
    std::string folder(const std::string& name) const { return dir.path() + "/" + name; }
    // The raw text of the record, so that a refusal can be shown to leave it unchanged to the
    // byte.
    std::string file() const { return read_file(dir.path() + "/data/remote-access.json"); }
    std::vector<std::string> lines() {
        // Commands can run on detached threads and log from there, so the copy is made while the
        // lock is held.
        std::lock_guard lock(log_mutex);
        return log;
    }

    // Runs one page call to its answer: the value's text, or the error sentence.
    std::string call(const std::string& command, Json args = Json::object()) {
        // Shared with the callback, so a late answer still finds its promise after the wait below
        // has given up.
        auto answer = std::make_shared<std::promise<Result<OrderedJson>>>();
        auto future = answer->get_future();
        Invoke invoke{command, std::move(args), {}, [answer](Result<OrderedJson> result) {
                          answer->set_value(std::move(result));
                      }};
        // The texts in angle brackets match no expected answer, so a call that was not taken or
        // never answered fails with its reason in the output.
        if (!dispatcher.dispatch(std::move(invoke)))
            return "<not dispatched>";
        if (future.wait_for(30s) != std::future_status::ready)
            return "<no answer>";
        auto result = future.get();
        // A value comes back as JSON and an error as the bare sentence: an empty pick reads null,
        // a picked path has quotes around it, and a refusal has none.
        return result ? result->dump() : result.error();
    }
    std::string set(Json input) { return call("set_remote_access", {{"input", std::move(input)}}); }
    Persisted persisted() { return state.persisted.copy(); }

    // Members are destroyed in reverse order, so the folder outlasts the rest, and the log and its
    // mutex outlast the state whose logger writes to them.
    test_support::HomeTempDir dir;
    test_support::FakeDialogs dialogs;
    DialogWaiter waiter;
    test_support::FakeComputerName names;
    test_support::FakeAutostart autostart;
    test_support::FakePowerInhibitor power;
    std::mutex log_mutex;
    std::vector<std::string> log;
    RemoteAccessState state{[this](std::string_view line) {
                                std::lock_guard lock(log_mutex);
                                log.emplace_back(line);
                            },
                            power};
    Dispatcher dispatcher{spawn_detached, [](std::string_view) {}};
};

// A folder as the consent dialog names it: the rig's folders lie in the user's home, which the
// dialog shows as "~" when HOME names it.
std::string shown(const std::string& path) {
    // The added slash keeps a neighbour such as /home/meg from matching a home of /home/me.
    // Cutting only the home's own length leaves that slash in place, so /home/me/a becomes ~/a.
    const char* home = std::getenv("HOME");
    if (home && *home && path.starts_with(std::string(home) + "/"))
        return "~" + path.substr(std::strlen(home));
    return path;
}

// Keeps the stored order, so comparing the result also checks the order of the folders.
std::vector<std::string> paths(const std::vector<Folder>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders)
        out.push_back(folder.path);
    return out;
}

// Each step is one set_remote_access on the same state, the dialog answered as scripted:
// whether the consent dialog came up, and what the state holds after it.
TEST(RemoteAccessConsent, AsksWhenTurningOnOrAddingAFolderAndOnlyThen) {
    Rig rig;
    const std::string a = rig.folder("a"), b = rig.folder("b"), c = rig.folder("c");
    struct Step {
        std::string name;
        Json input;
        // An empty value has two meanings: with asked true the dialog is closed without a button,
        // and with asked false nothing is scripted.
        std::optional<std::size_t> button; // the scripted answer, when a dialog is expected
        bool asked;
        std::string error; // empty: answered with the device record
        std::vector<std::string> folders;
        bool keep_awake;
    };
    // Each step starts from what the one before left. Only folders that are not stored yet call
    // for consent: going from {b, a} to {a, b} does not ask, but after "dropping one" leaves {b},
    // the same {a, b} asks again because a is new. Keep-awake is on after the first consent and,
    // once turned off, stays off through the steps that do not mention it.
    const Step steps[] = {
        {"off to on, cancelled",
         {{"on", true}, {"folders", {a}}},
         kCancel,
         true,
         "remote access was not turned on",
         {},
         false},
        {"off to on, dialog closed",
         {{"on", true}, {"folders", {a}}},
         std::nullopt,
         true,
         "remote access was not turned on",
         {},
         false},
        {"off to on", {{"on", true}, {"folders", {a}}}, kTurnOn, true, "", {a}, true},
        {"on again, same folders", {{"on", true}, {"folders", {a}}}, {}, false, "", {a}, true},
        {"keep-awake turned off without asking",
         {{"on", true}, {"keepAwake", false}},
         {},
         false,
         "",
         {a},
         false},
        {"on again, keep-awake absent stays off",
         {{"on", true}, {"folders", {a}}},
         {},
         false,
         "",
         {a},
         false},
        {"adding a folder, cancelled",
         {{"on", true}, {"folders", {a, b}}},
         kCancel,
         true,
         "remote access was not turned on",
         {a},
         false},
        {"adding a folder", {{"on", true}, {"folders", {b, a}}}, kTurnOn, true, "", {b, a}, false},
        {"the same ones in another order",
         {{"on", true}, {"folders", {a, b}}},
         {},
         false,
         "",
         {a, b},
         false},
        {"dropping one", {{"on", true}, {"folders", {b}}}, {}, false, "", {b}, false},
        {"a dropped one back",
         {{"on", true}, {"folders", {a, b}}},
         kTurnOn,
         true,
         "",
         {a, b},
         false},
        {"folders absent keeps the stored ones",
         {{"on", true}, {"folders", nullptr}},
         {},
         false,
         "",
         {a, b},
         false},
    };
    // A running total, since the fake keeps the messages of earlier steps too.
    std::size_t shown = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = rig.file();
        if (step.asked)
            rig.dialogs.script_message(step.button);
        const std::string answer = rig.set(step.input);
        if (step.asked)
            ++shown;
        // Comparing totals catches a dialog that should not have appeared as well as one that did
        // not come.
        ASSERT_EQ(rig.dialogs.shown_messages().size(), shown);
        const Persisted now = rig.persisted();
        // A cancelled step must leave the file as it was, while an accepted one must have written
        // exactly the record now in memory.
        if (!step.error.empty()) {
            EXPECT_EQ(answer, step.error);
            EXPECT_EQ(rig.file(), before);
        } else {
            // Built from the state after the call, so the page must have been answered with the
            // new values and not the old ones.
            EXPECT_EQ(answer, device_record(rig.state, rig.names).dump());
            EXPECT_TRUE(now.on);
            EXPECT_EQ(rig.file(), remote_access_file_text(now));
        }
        EXPECT_EQ(paths(now.folders), step.folders);
        EXPECT_EQ(now.keep_awake, step.keep_awake);
        // The hold follows the stored choice at once, within the same call.
        EXPECT_EQ(rig.power.alive(), step.keep_awake ? 1 : 0);
    }
    // One hold taken, however often it was asked for while held.
    EXPECT_EQ(rig.power.taken, 1);
}

TEST(RemoteAccessConsent, TheDialogNamesTheComputerAndTheFoldersWithHomeAsTilde) {
    // The second folder is the home itself and becomes a bare tilde. The third begins with the
    // same letters but lies outside it, so it is shown in full.
    const std::vector<Folder> folders = {make_folder("/Users/me/Projects/app"),
                                         make_folder("/Users/me"), make_folder("/Users/meg/x")};
    const auto dialog = consent_dialog("Ada's desk", folders, std::string("/Users/me"));
    EXPECT_EQ(dialog.title, "Let your other devices send work to this computer?");
    EXPECT_EQ(dialog.message,
              "With this on, you can send work to Ada's desk from your phone or your other "
              "computers, and the coding agent installed here does it.\n\nIt can work in:\n"
              "  \u2022  ~/Projects/app\n  \u2022  ~\n  \u2022  /Users/meg/x\n\n"
              "Every run shows a notification here, and you can turn this off at any time.");
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Turn on", "Cancel"}));
    // With no home given, the path is shown unshortened.
    EXPECT_NE(consent_dialog("x", {make_folder("/Users/me/a")}, std::nullopt)
                  .message.find("\n  \u2022  /Users/me/a\n\n"),
              std::string::npos);
}

// Every refusal answers its sentence before any dialog, and changes nothing.
TEST(RemoteAccessConsent, RefusalsAreSentencesAndChangeNothing) {
    Rig rig;
    const std::string a = rig.folder("a");
    write_file(rig.folder("plain"), "x");
    // The link lies in an allowed place but leads to /etc. The refusal names /etc, so the check is
    // made on where a path ends up.
    fs::create_symlink("/etc", rig.folder("to-etc"));
    // /tmp itself, whatever TMPDIR says: the rule names that folder.
    const test_support::TempDir in_tmp("/tmp");
    // One folder 21 times over is still too many: entries are counted before duplicates are
    // dropped.
    const Json twenty_one = std::vector<std::string>(21, a);
    struct Case {
        Json folders;
        std::string error;
    };
    // With nothing stored yet, absent folders and an empty list get the same sentence. "~/a" is
    // taken literally, not expanded. The path with a zero byte must be refused whole: cut at that
    // byte it would name a, which exists and could be shared.
    const Case cases[] = {
        {twenty_one, "at most 20 folders"},
        {Json::array(), "pick at least one folder it may work in"},
        {nullptr, "pick at least one folder it may work in"},
        {{a, rig.folder("missing")}, rig.folder("missing") + " does not exist"},
        {{"~/a"}, "~/a does not exist"},
        {{""}, " does not exist"},
        {{a + std::string(1, '\0') + "x"}, a + std::string(1, '\0') + "x does not exist"},
        {{rig.folder("plain")}, rig.folder("plain") + " is not a folder"},
        {{rig.folder("to-etc")}, "/etc is part of the system and cannot be shared"},
        {{"/usr/share"}, "/usr/share is part of the system and cannot be shared"},
        {{"/"}, "/ is part of the system and cannot be shared"},
        {{in_tmp.path()}, in_tmp.path() + " is part of the system and cannot be shared"},
    };
    const std::string before = rig.file();
    for (const auto& c : cases) {
        Json input = {{"on", true}};
        // A null case means the key is left out of the input, not sent as null.
        if (!c.folders.is_null())
            input["folders"] = c.folders;
        EXPECT_EQ(rig.set(input), c.error) << c.folders.dump();
    }
    // No dialog came up, the file is unchanged and no hold was ever taken, even briefly.
    EXPECT_TRUE(rig.dialogs.shown_messages().empty());
    EXPECT_EQ(rig.file(), before);
    EXPECT_EQ(rig.power.taken, 0);

    // Twenty entries naming one folder twice over share it once.
    std::vector<std::string> twenty(19, a);
    // 19 + 1 = 20 entries is just within the limit, and they come down to two folders in the order
    // they first appear.
    twenty.push_back(rig.folder("b"));
    rig.dialogs.script_message(kTurnOn);
    rig.set({{"on", true}, {"folders", twenty}});
    EXPECT_EQ(paths(rig.persisted().folders), (std::vector<std::string>{a, rig.folder("b")}));
    ASSERT_EQ(rig.dialogs.shown_messages().size(), 1u);
    EXPECT_NE(rig.dialogs.shown_messages()[0].message.find(shown(a) + "\n  \u2022  " +
                                                           shown(rig.folder("b"))),
              std::string::npos);

    // Input of the wrong shape is answered with an error naming the command and the argument,
    // before the rules about folders come into play.
    EXPECT_EQ(rig.call("set_remote_access", {{"input", {{"folders", {a}}}}}),
              "invalid args `input` for command `set_remote_access`: missing field `on`");
    EXPECT_EQ(rig.call("set_remote_access", {{"input", {{"on", true}, {"folders", {1}}}}}),
              "invalid args `input` for command `set_remote_access`: invalid type: integer `1`, "
              "expected a string");
}

TEST(RemoteAccessCommands, TurningOffKeepsTheListedPathsStopsKeepAwakeAndLeavesTheRest) {
    Rig rig;
    const std::string a = rig.folder("a"), b = rig.folder("b"), c = rig.folder("c");
    struct Case {
        std::string name;
        Json folders; // null: absent
        std::vector<std::string> left;
    };
    // Turning off can only narrow the stored list. c + "/" names the same folder as c but is a
    // different text, so it keeps nothing; an absent list keeps all three, an empty one none.
    const Case cases[] = {
        {"absent", nullptr, {a, b, c}},
        {"one listed", {c}, {c}},
        {"texts compared as given", {c + "/", a + "/."}, {}},
        {"empty list", Json::array(), {}},
    };
    for (const auto& turn_off : cases) {
        SCOPED_TRACE(turn_off.name);
        // Needed in each round, since going from off to on asks again even when the folders are
        // still stored.
        rig.dialogs.script_message(kTurnOn);
        rig.set({{"on", true}, {"folders", {a, b, c}}, {"openAtLogin", true}});
        ASSERT_EQ(rig.power.alive(), 1);
        // With on false, the other two choices are sent as false to show that they are ignored:
        // both stay true in the record and the login entry remains.
        Json input = {{"on", false}, {"keepAwake", false}, {"openAtLogin", false}};
        if (!turn_off.folders.is_null())
            input["folders"] = turn_off.folders;
        const std::string answer = rig.set(input);
        const Persisted now = rig.persisted();
        EXPECT_EQ(answer, device_record(rig.state, rig.names).dump());
        EXPECT_FALSE(now.on);
        EXPECT_TRUE(now.keep_awake);
        EXPECT_TRUE(now.open_at_login);
        EXPECT_EQ(paths(now.folders), turn_off.left);
        // Only the hold itself is released; the stored keep-awake choice is still true.
        EXPECT_EQ(rig.power.alive(), 0);
        EXPECT_EQ(rig.autostart.entries().size(), 1u);
        EXPECT_EQ(rig.file(), remote_access_file_text(now));
        EXPECT_EQ(rig.lines().back(), "remote access: turned off");
    }
    // A second stop with nothing held changes nothing.
    rig.state.stop_keep_awake();
    EXPECT_EQ(rig.power.alive(), 0);
}

TEST(RemoteAccessCommands, TheDeviceRecordKeepsItsOrderAndTheComputerNameRules) {
    Rig rig;
    const std::string a = rig.folder("a");
    rig.dialogs.script_message(kTurnOn);
    rig.set({{"on", true}, {"folders", {a}}, {"keepAwake", false}});
    const Folder folder = make_folder(a);
    const std::string id = rig.persisted().device_id;
    // White space at the ends is trimmed, and a name with nothing left becomes "My computer". 100
    // letters are cut to 80. A lone E9 byte is not valid UTF-8 and is replaced by U+FFFD, the
    // bytes EF BF BD.
    const std::pair<std::string, std::string> names[] = {
        {"", "My computer"},
        {" \t\n", "My computer"},
        {"  Ada's desk \n", "Ada's desk"},
        {std::string(100, 'n'), std::string(80, 'n')},
        {"caf\xe9", "caf\xef\xbf\xbd"},
    };
    for (const auto& [raw, shown] : names) {
        rig.names.set(raw);
        const OrderedJson expected = {
            {"deviceId", id},
            {"computerName", shown},
            {"platform", "linux"},
            {"on", true},
            {"keepAwake", false},
            {"openAtLogin", false},
            {"folders", {{{"id", folder.id}, {"path", folder.path}, {"label", folder.label}}}}};
        // Comparing the dumped text checks the order of the keys, which comparing parsed objects
        // could miss.
        EXPECT_EQ(device_record(rig.state, rig.names).dump(), expected.dump()) << raw;
        // The command must give the page the same record as the direct call, for the name as it is
        // now.
        EXPECT_EQ(rig.call("remote_access_state"), expected.dump()) << raw;
    }
}

TEST(RemoteAccessCommands, PickRemoteFolderAnswersThePathAsTextOrNull) {
    Rig rig;
    // An empty pick stands for a picker closed without a choice, and is a null answer rather than
    // an error.
    rig.dialogs.script_folder(std::nullopt);
    EXPECT_EQ(rig.call("pick_remote_folder"), "null");
    rig.dialogs.script_folder("/home/me/caf\xe9");
    // The path goes out as JSON text, which must be valid UTF-8, so the stray byte is replaced.
    EXPECT_EQ(rig.call("pick_remote_folder"), "\"/home/me/caf\xef\xbf\xbd\"");
    // Not checked, not stored: the page hands it to set_remote_access.
    rig.dialogs.script_folder("/etc");
    EXPECT_EQ(rig.call("pick_remote_folder"), "\"/etc\"");
    EXPECT_TRUE(rig.persisted().folders.empty());
    EXPECT_EQ(rig.dialogs.shown_pickers().size(), 3u);
}

TEST(RemoteAccessCommands, TheLoginItemFollowsOpenAtLoginAndItsFailuresAreOnlyLogged) {
    Rig rig;
    const std::string a = rig.folder("a");
    rig.dialogs.script_message(kTurnOn);
    rig.set({{"on", true}, {"folders", {a}}, {"openAtLogin", true}});
    auto entries = rig.autostart.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "com.corvantile.desktop.login");
    EXPECT_EQ(entries.begin()->second.executable, "/opt/corvantile/corvantile");

    // Absent keeps the stored choice; false removes the entry, silently, twice.
    rig.set({{"on", true}});
    EXPECT_EQ(rig.autostart.entries().size(), 1u);
    // The first pass removes the entry, and the second finds none and must be just as quiet.
    for (int i = 0; i < 2; ++i) {
        rig.set({{"on", true}, {"openAtLogin", false}});
        EXPECT_TRUE(rig.autostart.entries().empty());
    }
    // A snapshot of the log from before the failure, whose length marks where the new lines begin.
    const auto quiet = rig.lines();

    rig.autostart.failure = "no home folder";
    const std::string answer = rig.set({{"on", true}, {"openAtLogin", true}});
    // The failing login item does not fail the command: the page gets the usual record, and the
    // choice is stored although no entry could be written.
    EXPECT_EQ(answer, device_record(rig.state, rig.names).dump());
    EXPECT_TRUE(rig.persisted().open_at_login);
    const auto lines = rig.lines();
    // Four calls so far turned it on: the first, the one without openAtLogin, and the two that set
    // it to false.
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "remote access: turned on"), 4);
    // Exactly two new lines, the failure first and then the usual one.
    ASSERT_EQ(lines.size(), quiet.size() + 2);
    EXPECT_EQ(lines[quiet.size()], "remote access: open at login: no home folder");
    EXPECT_EQ(lines.back(), "remote access: turned on");

    std::vector<std::string> logged;
    test_support::FakeAutostart autostart;
    // An empty executable path is reported in the log and adds no entry, since there is nothing to
    // start at login.
    write_login_item(autostart, "", true,
                     [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(logged, std::vector<std::string>{
                          "remote access: open at login: the running executable cannot be found"});
    EXPECT_TRUE(autostart.entries().empty());
}

TEST(RemoteAccessKeepAwake, OneHoldForManyCallsAFailureIsLoggedAndTriedAgain) {
    test_support::FakePowerInhibitor power;
    std::vector<std::string> lines;
    RemoteAccessState state([&](std::string_view line) { lines.emplace_back(line); }, power);
    // The failed attempt must leave the state not holding, or the next call would take the hold as
    // already there and never try again.
    power.failure = "no login manager";
    state.keep_awake();
    EXPECT_FALSE(state.keeping_awake());
    power.failure.clear();
    state.keep_awake();
    // Already held, so this call takes no second hold and logs nothing, which is why only two
    // lines are expected.
    state.keep_awake();
    EXPECT_EQ(power.alive(), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "remote access: could not keep this computer awake: no login manager",
                         "remote access: keeping this computer awake"}));
    state.stop_keep_awake();
    // Stopping with nothing held does nothing, and neither stop adds a line to the log.
    state.stop_keep_awake();
    EXPECT_EQ(power.alive(), 0);
    EXPECT_EQ(lines.size(), 2u);
}

TEST(RemoteAccessKeepAwake, TheLoadKeepsAwakeOnlyWhenOnAndKeepAwakeAreBoth) {
    const struct {
        bool on, keep_awake;
        int holds;
        const char* line;
    } cases[] = {{true, true, 1, "remote access: on"},
                 {true, false, 0, "remote access: on"},
                 {false, true, 0, "remote access: off"},
                 {false, false, 0, "remote access: off"}};
    for (const auto& c : cases) {
        test_support::TempDir data;
        Persisted stored;
        stored.device_id = new_device_id();
        stored.on = c.on;
        stored.keep_awake = c.keep_awake;
        // Written in the program's own file format before the state exists, so load meets it as at
        // a start with saved settings.
        write_file(data.path() + "/remote-access.json", remote_access_file_text(stored));
        test_support::FakePowerInhibitor power;
        std::vector<std::string> lines;
        RemoteAccessState state([&](std::string_view line) { lines.emplace_back(line); }, power);
        state.load(data.path());
        EXPECT_EQ(power.alive(), c.holds) << c.on << c.keep_awake;
        // The on or off line has to come last, after whatever taking the hold has logged.
        EXPECT_EQ(lines.back(), c.line);
    }
}

} // namespace
} // namespace corvantile
