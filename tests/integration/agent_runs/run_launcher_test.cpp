// Runs started through start_claude_run as the page starts them: real fake programs found in
// a fixture home, real staged files in a private folder, the dialogs answered by a fake of the
// platform's dialogs.
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace corvantile {
namespace {

using namespace run_fixture;

// Native dialogs that stay open until the test answers all of them at once: two launches
// each wait in a dialog of their own until both have reached it.
class GateDialogs final : public Dialogs {
public:
    // The callback is stored and the call returns without answering, so the launch that asked goes
    // on waiting until answer_all is called.
    void show_message(MessageDialogSpec,
                      std::function<void(std::optional<std::size_t>)> answer) override {
        // Two launches on threads of their own can arrive here at the same moment; the lock
        // protects the vector and pairs with the check made in wait_open.
        std::lock_guard lock(m_mutex);
        m_open.push_back(std::move(answer));
        m_changed.notify_all();
    }
    void pick_folder(FolderPickerSpec,
                     std::function<void(std::optional<std::string>)> answer) override {
        // A folder picker is never held open: it is answered at once with no folder, so only
        // messages count towards wait_open.
        answer(std::nullopt);
    }
    bool wait_open(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // The count is checked before the first sleep and after each wake, so dialogs opened
        // before this call are included. The result is false when fewer than `count` are open
        // after 60 s.
        return m_changed.wait_for(lock, 60s, [&] { return m_open.size() >= count; });
    }
    void answer_all(std::size_t button) {
        // The callbacks are taken out under the lock but called after it is released: an answer
        // that led straight to another dialog would otherwise lock the same mutex twice. The swap
        // also empties m_open, so no callback is answered a second time.
        std::vector<std::function<void(std::optional<std::size_t>)>> open;
        {
            std::lock_guard lock(m_mutex);
            open.swap(m_open);
        }
        for (auto& answer : open)
            answer(button);
    }

private:
    // Guards m_open, whose growth is announced through m_changed.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::function<void(std::optional<std::size_t>)>> m_open;
};

struct ProgramCase {
    std::string harness;
    std::string line;   // a part of one line event
    std::string stderr; // the standard-error line
    // False for programs that stay until their input is ended. It decides whether the test may
    // look at the live run and whether it has to end the run itself.
    bool ends_by_itself;
};

TEST(RunLauncher, EachKindOfProgramStartsAndItsLinesErrorsAndExitReachTheChannel) {
    // The expected lines are built with run_event_json so that they are escaped as they are in the
    // channel. The opencode row is written out by hand: its line is JSON inside the event's JSON
    // string, hence the backslashes before the quotes.
    const ProgramCase cases[] = {
        {"claude",
         run_event_json(RunLineEvent{R"({"message":{"content":[{"text":"say hi","type":"text"}],)"
                                     R"("role":"user"},"type":"user"})"}),
         "bye from claude", false},
        {"codex", run_event_json(RunLineEvent{"codex read: say hi"}), "bye from codex", true},
        {"grok", run_event_json(RunLineEvent{"grok read: say hi"}), "bye from grok", true},
        {"opencode", R"(\"stopReason\":\"end_turn\")", "hello from opencode", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.harness);
        Launch launch;
        launch.fake.script_message(0); // "Run"
        // A program that ends by itself may be gone, files and all, by the time the answer
        // is read: what was staged is looked at when it starts.
        std::set<std::string> staged;
        launch.after_spawn = [&](pid_t) { staged = entries(launch.temp); };
        auto channel = std::make_shared<RecordingChannel>();
        auto answer = launch.start(launch.request(c.harness), channel);
        ASSERT_TRUE(answer) << answer.error();
        // A start answers with the run's id, the same one the other commands take as `sessionId`.
        EXPECT_EQ(answer.value(), kId);
        ASSERT_EQ(launch.fake.shown_messages().size(), 1u);
        // Button 0 runs once, button 1 allows the folder until quit, and button 2 is the one the
        // failure cases below use to refuse.
        EXPECT_EQ(launch.fake.shown_messages()[0].buttons.size(), 3u);
        EXPECT_EQ(launch.log().at(0),
                  "local-agent: spawned run " + kId + " on " + c.harness + " in " + launch.repo);
        // Only a program that waits for the end of its input is sure to be registered still; one
        // that ends by itself may already have left the state.
        if (!c.ends_by_itself) {
            auto run = launch.state.clone_run(kId);
            ASSERT_TRUE(run);
            EXPECT_EQ(harness_id(run->harness), c.harness);
            // Only opencode is driven through the protocol, so only its run carries an `acp` part.
            EXPECT_EQ(run->acp != nullptr, c.harness == "opencode");
        }
        if (c.harness == "grok") {
            // The whole set is compared, so the prompt must be the only file staged for grok.
            EXPECT_EQ(staged, (std::set<std::string>{"corvantile-prompt-" + kId + ".txt"}));
        }

        // Output arrives after start has answered, so each text is waited for rather than looked
        // up once.
        EXPECT_TRUE(channel->wait_for_text(c.line));
        EXPECT_TRUE(channel->wait_for_text(run_event_json(RunStderrEvent{c.stderr})));
        if (!c.ends_by_itself) {
            // Having printed its lines is not the end of such a run: it stays registered until
            // end_claude_input closes its input.
            EXPECT_TRUE(launch.state.has_run(kId));
            auto ended = launch.call("end_claude_input", Json{{"sessionId", kId}});
            ASSERT_TRUE(ended) << ended.error();
            EXPECT_TRUE(ended.value().is_null());
        }
        // The exit is waited for first because the three checks after it do not wait. They hold
        // only if the run is forgotten, its files are removed and its process is gone before the
        // exit event is sent.
        EXPECT_TRUE(channel->wait_for_text(run_event_json(RunExitEvent{0})));
        EXPECT_FALSE(launch.state.has_run(kId));
        EXPECT_TRUE(entries(launch.temp).empty());
        EXPECT_TRUE(children_from(launch.root.path()).empty());
        // The protocol agent's first prompt carried the task.
        if (c.harness == "opencode") {
            // The fake agent leaves its record in the folder it runs in, which shows both that the
            // prompt arrived and where the agent was started.
            EXPECT_NE(test_support::read_file(launch.repo + "/acp-record").find("say hi"),
                      std::string::npos);
        }
    }
}

TEST(RunLauncher, APiLaunchReadsItsHelpOnce) {
    // Pi answers its help in 3 to 4 s: the headless check's reading also gives its options.
    Launch launch(std::vector<std::string>{});
    // Gets one line for each call whose last argument is --help.
    const std::string count = launch.root.path() + "/help-count";
    // The fixture is given no programs of its own here, so this hand-written wrapper is the pi
    // that the launch finds.
    const std::string pi = launch.home + "/.local/bin/pi";
    {
        std::ofstream script(pi);
        // The loop leaves the last argument in `last`, and `${last:-}` stays empty when there are
        // none. `exec` then replaces the shell with the fake agent, so the wrapper adds no extra
        // process between the launcher and the program.
        script << "#!/bin/sh\nfor last in \"$@\"; do :; done\n"
               << "if [ \"${last:-}\" = --help ]; then echo help >> '" << count << "'; fi\n"
               << "exec '" << kAgent << "' \"$@\"\n";
    }
    ::chmod(pi.c_str(), 0755);
    launch.fake.script_message(0); // "Run"
    auto channel = std::make_shared<RecordingChannel>();
    auto answer = launch.start(launch.request("pi"), channel);
    ASSERT_TRUE(answer) << answer.error();
    // A second reading of the help would have made this "help\nhelp\n".
    EXPECT_EQ(test_support::read_file(count), "help\n");
    ASSERT_TRUE(launch.call("cancel_claude_run", Json{{"sessionId", kId}}));
    // Only the kind of event is matched, so a cancelled run may end with any exit code.
    EXPECT_TRUE(channel->wait_for_text(R"("kind":"exit")"));
    EXPECT_TRUE(children_from(launch.root.path()).empty());
}

// The page can send either command for a run that is not there, for instance one that has just
// ended; that counts as success with a null value, not as an error.
TEST(RunLauncher, CancelAndEndOfInputAnswerNullWithoutARun) {
    Launch launch;
    for (const char* command : {"cancel_claude_run", "end_claude_input"}) {
        auto answer = launch.call(command, Json{{"sessionId", kId}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer.value().is_null());
    }
}

TEST(RunLauncher, CancelStopsAClaudeRunThroughItsInput) {
    Launch launch;
    launch.fake.script_message(1); // "Allow in this folder until I quit"
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("claude"), channel));
    // Seeing the task come back shows that the program is reading its input, so the cancel reaches
    // a run that is fully under way.
    ASSERT_TRUE(channel->wait_for_text("say hi"));
    ASSERT_TRUE(launch.call("cancel_claude_run", Json{{"sessionId", kId}}));
    // The interrupt is one more input line; the fake ends only at the end of its input.
    ASSERT_TRUE(launch.call("end_claude_input", Json{{"sessionId", kId}}));
    // The exit has to come before the second start: both use the same id, and a start is refused
    // while a run with that id is active.
    EXPECT_TRUE(channel->wait_for_text(R"("kind":"exit")"));
    // Allowed until quit: the same run again asks nothing.
    auto again = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("claude"), again));
    // The fake keeps every message shown, so a count of one means that the second start opened no
    // dialog.
    EXPECT_EQ(launch.fake.shown_messages().size(), 1u);
    ASSERT_TRUE(launch.call("end_claude_input", Json{{"sessionId", kId}}));
    EXPECT_TRUE(again->wait_for_text(R"("kind":"exit")"));
}

struct FailureCase {
    const char* name;
    // Called after the fixture and a request for claude have been made and before the start, so it
    // can change the programs, the folders, the request and the scripted answer.
    std::function<void(Launch&, Json&)> setup;
    // A text that begins with a space is compared with the end of the answer instead.
    std::string refusal; // the answer, or its beginning when it ends in ": "
};

// The rows go from the approval, through finding and checking the program and staging its files,
// to the spawn and the first write. Whatever a launch had done by the time it failed must be
// undone when start answers.
TEST(RunLauncher, EveryFailureLeavesNoStagedFileAndNoChild) {
    const std::string endpoint_url = "https://mcp.example/run";
    // Asks for the workspace's tools. Rows use it to reach the checks made for those tools, or to
    // have a configuration file staged that the failure must remove.
    auto with_mcp = [&](Json& r) {
        r["corvantileMcp"] = true;
        r["apiUrl"] = endpoint_url;
        r["apiToken"] = "tok-1";
    };
    const FailureCase cases[] = {
        {"approval refused", [](Launch& l, Json&) { l.fake.script_message(2); },
         "the run was not allowed on this computer"},
        {"approval closed", [](Launch& l, Json&) { l.fake.script_message(std::nullopt); },
         "the run was not allowed on this computer"},
        {"full access declined",
         [](Launch& l, Json& r) {
             r["permissionMode"] = "bypassPermissions";
             // In the full-access dialog button 1 declines, while in the ordinary approval the
             // same index allows the folder.
             l.fake.script_message(1);
         },
         "full access declined"},
        {"remote run in full access",
         [](Launch&, Json& r) {
             r["permissionMode"] = "bypassPermissions";
             // No dialog answer is scripted: the request is turned down before one would be
             // needed.
             r["remoteOrder"] = "order";
         },
         "a run sent from another device cannot run with full access"},
        {"remote read-only run",
         [](Launch& l, Json& r) {
             // The folder must exist before canonical is called, which fails on a missing path.
             // The same spelling then goes into app_dirs and into the request.
             std::filesystem::create_directory(l.root.path() + "/app");
             const auto app = std::filesystem::canonical(l.root.path() + "/app").string();
             l.state.app_dirs.with([&](PathSet& dirs) { path_set_insert(dirs, app); });
             r["repoPath"] = app;
             r["harness"] = "codex";
             // No permission mode is set in this row, yet the expected answer is the full-access
             // one: codex with `exec` off in a folder listed in app_dirs is refused to a remote
             // order in the same way.
             r["exec"] = false;
             r["remoteOrder"] = "order";
         },
         "a run sent from another device cannot run with full access"},
        {"remote run", [](Launch&, Json& r) { r["remoteOrder"] = "order"; },
         "remote access is not available"},
        {"program missing",
         [](Launch& l, Json& r) {
             // The default fixture has no droid; the row further down that needs one links it
             // itself. The approval is given so that the search is what fails.
             r["harness"] = "droid";
             l.fake.script_message(0);
         },
         "droid binary not found"},
        {"cannot run headlessly",
         [](Launch& l, Json& r) {
             // This script prints the same usage text whatever it is asked, and that text offers
             // nothing the headless check accepts for opencode.
             const std::string old = l.root.path() + "/old-opencode";
             test_support::write_file(old, "#!/bin/sh\necho 'Usage: opencode [--print]'\n");
             ::chmod(old.c_str(), 0755);
             l.link("opencode", old);
             r["harness"] = "opencode";
             l.fake.script_message(0);
         },
         "this opencode install cannot be run headlessly - update it and retry"},
        {"Codex folder unknown",
         [&](Launch& l, Json& r) {
             // The folder is needed only to hand over the tools, which is why this row also calls
             // with_mcp.
             l.codex_home = std::nullopt;
             r["harness"] = "codex";
             with_mcp(r);
             l.fake.script_message(0);
         },
         "could not tell where Codex keeps its settings (CODEX_HOME) to hand this run "
         "Corvantile' tools"},
        {"Codex too old for the workspace's tools",
         [&](Launch& l, Json& r) {
             // The script answers `exec --help` properly, so the headless check passes and the
             // version decides. 0.133.9 is below 0.134 because 133 is less than 134, whatever the
             // last part is.
             const std::string old = l.root.path() + "/old-codex";
             test_support::write_file(old, "#!/bin/sh\ncase \"$*\" in\n"
                                           "'exec --help') echo 'Usage: codex exec [--json]' ;;\n"
                                           "--version) echo 'codex-cli 0.133.9' ;;\n"
                                           "*) exit 2 ;;\nesac\n");
             ::chmod(old.c_str(), 0755);
             l.link("codex", old);
             r["harness"] = "codex";
             with_mcp(r);
             l.fake.script_message(0);
         },
         "this Codex is too old to be handed Corvantile' tools safely - update it to 0.134 or "
         "newer and retry"},
        {"browser not supported",
         [](Launch& l, Json& r) {
             // `--print` is enough for the headless check, but the help names no browser option,
             // so the launch fails only because `chrome` is set.
             const std::string old = l.root.path() + "/old-claude";
             test_support::write_file(old, "#!/bin/sh\necho 'Usage: claude [--print]'\n");
             ::chmod(old.c_str(), 0755);
             l.link("claude", old);
             r["chrome"] = true;
             l.fake.script_message(0);
         },
         "this Claude Code cannot drive the browser - update it (claude update) and retry"},
        {"another program named grok",
         [](Launch& l, Json& r) {
             // The answer starts with the path of the program found, which differs from run to
             // run, so the expected text begins with a space and only the end is compared.
             l.link("grok", std::string(CORVANTILE_FIXTURES_DIR) + "/agents/other_grok.sh");
             r["harness"] = "grok";
             l.fake.script_message(0);
         },
         " is another program of that name, not the coding agent - install the coding agent and "
         "retry"},
        {"prompt file",
         [](Launch& l, Json& r) {
             r["harness"] = "grok";
             // A folder that is not empty stands at the exact path of the prompt file. It can be
             // neither opened for writing nor removed by a plain delete, so staging has to fail
             // there.
             std::filesystem::create_directories(l.temp + "/corvantile-prompt-" + kId +
                                                 ".txt/kept");
             l.fake.script_message(0);
         },
         "failed to stage the prompt: "},
        {"a harness file",
         [&](Launch& l, Json& r) {
             // Both a system text and the tools are asked for, so this launch has more than one
             // file to stage and the blocked one must not leave others behind.
             l.link("droid");
             r["harness"] = "droid";
             r["systemAppend"] = "be brief";
             with_mcp(r);
             std::filesystem::create_directories(l.temp + "/corvantile-" + kId +
                                                 "-droid-system.md/kept");
             l.fake.script_message(0);
         },
         "failed to stage the run's settings: "},
        {"Claude MCP configuration",
         [&](Launch& l, Json& r) {
             with_mcp(r);
             std::filesystem::create_directories(l.temp + "/corvantile-mcp-" + kId + ".json/kept");
             l.fake.script_message(0);
         },
         "failed to stage the MCP config: "},
        {"spawn",
         [&](Launch& l, Json& r) {
             // The file is executable and is found, but its interpreter does not exist, so the
             // failure comes only when the system tries to execute it.
             const std::string broken = l.root.path() + "/broken-claude";
             test_support::write_file(broken, "#!/nonexistent/interpreter\n");
             ::chmod(broken.c_str(), 0755);
             l.link("claude", broken);
             with_mcp(r);
             l.fake.script_message(0);
         },
         "failed to spawn claude: "},
        {"first message to Claude Code",
         [&](Launch& l, Json& r) {
             // The program quits without reading. The hook runs between the spawn and the first
             // write, and checking there that the process is gone makes the write meet a closed
             // pipe every time rather than by luck.
             l.ends_before_its_first_input("claude");
             // A staged file to be removed again.
             l.after_spawn = [&l](pid_t pid) {
                 EXPECT_TRUE(std::filesystem::exists(l.temp + "/corvantile-mcp-" + kId + ".json"));
                 EXPECT_TRUE(test_support::process_gone(pid));
             };
             with_mcp(r);
             l.fake.script_message(0);
         },
         "failed to write prompt: "},
        {"whole prompt",
         [](Launch& l, Json& r) {
             l.ends_before_its_first_input("codex");
             r["harness"] = "codex";
             l.fake.script_message(0);
         },
         "failed to write prompt: "},
        {"protocol handshake",
         [](Launch& l, Json& r) {
             l.ends_before_its_first_input("opencode");
             r["harness"] = "opencode";
             l.fake.script_message(0);
         },
         "failed to open the ACP session: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fixture of its own, since setups relink programs, change state and plant
        // folders.
        Launch launch;
        Json request = launch.request("claude");
        c.setup(launch, request);
        // Taken after setup, so that folders planted to block staging count as already there. The
        // prompt file row, for example, must end with its one planted folder and nothing else.
        const auto planted = entries(launch.temp);
        auto channel = std::make_shared<RecordingChannel>();
        auto answer = launch.start(request, channel);
        ASSERT_FALSE(answer) << answer.value();
        // Texts ending in ": " are followed by a cause whose wording depends on the system, so
        // only their beginning is compared.
        if (c.refusal.ends_with(": "))
            EXPECT_TRUE(answer.error().starts_with(c.refusal)) << answer.error();
        else if (c.refusal.starts_with(" ")) // after the program's path
            EXPECT_TRUE(answer.error().starts_with("the grok at " + launch.home) &&
                        answer.error().ends_with(c.refusal))
                << answer.error();
        else
            EXPECT_EQ(answer.error(), c.refusal);
        EXPECT_EQ(entries(launch.temp), planted);
        // There is no waiting here: a child that was started must be gone by the time start
        // returns its error.
        EXPECT_TRUE(children_from(launch.root.path()).empty());
        EXPECT_FALSE(launch.state.has_run(kId));
        // The caller learns of the failure from the answer alone. The log stays empty too, even in
        // the rows where a process was started before the launch failed.
        EXPECT_TRUE(channel->texts().empty());
        EXPECT_TRUE(launch.log().empty());
    }
}

TEST(RunLauncher, TwoStartsWithOneIdLeaveOneRunAndTheWinnersFiles) {
    GateDialogs gate;
    Launch launch({"claude"}, &gate);
    Json request = launch.request("claude");
    // The configuration's name is made from the run's id, so both launches would use the same
    // path. That is what lets the loser's clean-up endanger the winner's file.
    request["corvantileMcp"] = true;
    request["apiUrl"] = "https://mcp.example/run";
    request["apiToken"] = "tok-1";
    auto first = std::make_shared<RecordingChannel>();
    auto second = std::make_shared<RecordingChannel>();
    // std::launch::async gives each start its own thread; a deferred one would not begin until
    // get, and the gate would never see two dialogs. Both read the same request, which is not
    // changed from here on.
    auto a = std::async(std::launch::async, [&] { return launch.start(request, first); });
    auto b = std::async(std::launch::async, [&] { return launch.start(request, second); });
    // Both passed every check and wait in their own dialog; answered together, both go on to
    // find, stage and start the program.
    ASSERT_TRUE(gate.wait_open(2));
    gate.answer_all(0);
    auto answer_a = a.get();
    auto answer_b = b.get();
    // Exactly one may succeed: two successes or two failures both make these equal.
    ASSERT_NE(bool(answer_a), bool(answer_b));
    // Timing decides which one wins, so winner and loser are told apart by their answers.
    const auto& lost = answer_a ? answer_b : answer_a;
    EXPECT_EQ(lost.error(), "a run for this session is already active");
    EXPECT_EQ((answer_a ? answer_a : answer_b).value(), kId);

    const std::string config = launch.temp + "/corvantile-mcp-" + kId + ".json";
    // This would be empty if the losing launch had deleted the shared path while cleaning up.
    EXPECT_EQ(entries(launch.temp), (std::set<std::string>{"corvantile-mcp-" + kId + ".json"}));
    EXPECT_NE(test_support::read_file(config).find("https://mcp.example/run"), std::string::npos);
    // The loser may have started a program as well; by now only the winner's may be left.
    EXPECT_EQ(children_from(launch.root.path()).size(), 1u);
    // Start `a` was given `first` and start `b` was given `second`, so the channel is chosen by
    // the same test as the answer.
    auto winner = answer_a ? first : second;
    ASSERT_TRUE(winner->wait_for_text("say hi"));
    ASSERT_TRUE(launch.call("end_claude_input", Json{{"sessionId", kId}}));
    EXPECT_TRUE(winner->wait_for_text(R"("kind":"exit")"));
    EXPECT_TRUE(entries(launch.temp).empty());
    // Even after the winner's whole run, nothing may have reached the losing page's channel.
    EXPECT_TRUE((answer_a ? second : first)->texts().empty());
}

} // namespace
} // namespace corvantile
