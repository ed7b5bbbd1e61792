// The page's answers to live runs, through the commands as the page calls them: fake agent
// programs that ask what a test has them ask and echo or report every line they receive.
#include "agent_runs/permission_answers.hpp"
#include "agent_runs/user_messages.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using namespace run_fixture;

// The event the page should receive when the program prints this line. The tests search the
// channel for the whole text, so spacing and member order have to match what the run really sends.
std::string line_event(const Json& line) {
    return run_event_json(RunLineEvent{to_compact(line)});
}

// What the protocol fake reports for a line it received.
std::string received_event(const Json& message) {
    // The fake writes its report with the members in the order it builds them.
    return run_event_json(RunLineEvent{R"({"jsonrpc":"2.0","method":"session/update",)"
                                       R"("params":{"received":)" +
                                       to_compact(message) + "}}"});
}

// Arguments of respond_permission as the page sends them. The session is fixed to kId, and the
// response sits inside "decision" beside the request id, so a test varies just those two.
Json answer_args(const std::string& request_id, Json response) {
    return Json{{"sessionId", kId},
                {"decision", {{"requestId", request_id}, {"response", std::move(response)}}}};
}

// A stream-json line asking to use a tool. The fake program prints such lines from its agent-asks
// file, and the id given here is the one answer_args must name to answer it.
Json ask(const std::string& id, const std::string& tool, Json input) {
    return Json{{"type", "control_request"},
                {"request_id", id},
                {"request", {{"subtype", "can_use_tool"}, {"tool_name", tool}, {"input", input}}}};
}

// Closes the program's input and waits for its exit event, so a test does not end with the run
// still going. A failed ASSERT returns from this helper alone: the wait is skipped, but the
// calling test carries on.
void end_run(Launch& launch, RecordingChannel& channel) {
    ASSERT_TRUE(launch.call("end_claude_input", Json{{"sessionId", kId}}));
    EXPECT_TRUE(channel.wait_for_text(R"("kind":"exit")"));
}

TEST(PermissionAnswerRuns, ProtocolIdsThatAreNumbersGoBackAsNumbersAndTheRestAsText) {
    Launch launch;
    launch.fake.script_message(0); // "Run"
    std::string asks;
    // One line of agent-asks for each id: 7 goes out as a JSON number, the quoted ones as text.
    // The last is parsed from text because it is too large for an integer literal in C++.
    for (const Json& id : {Json(7), Json("+7"), Json("007"), Json("-7"), Json("a1"),
                           Json::parse("18446744073709551616")}) {
        asks += to_compact(Json{{"jsonrpc", "2.0"},
                                {"id", id},
                                {"method", "session/request_permission"},
                                {"params", {{"sessionId", "agent-s1"}}}}) +
                "\n";
    }
    test_support::write_file(launch.repo + "/agent-asks", asks);
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("opencode"), channel));
    // Answers are refused while the session has no run, so the test waits until asks come through
    // the channel before it sends the first one.
    ASSERT_TRUE(channel->wait_for_text("a1"));

    const Json outcome{{"outcome", {{"optionId", "allow-once"}, {"outcome", "selected"}}}};
    // request_id is the text the page sends, id the JSON value the program must get back. "+7" and
    // "007" read as the unsigned number 7 and go back as 7. "-7" has no unsigned value, and
    // 18446744073709551616 is 2 to the power of 64, one past the largest 64-bit number, so both
    // stay text.
    const struct {
        std::string request_id;
        Json id;
    } cases[] = {
        {"7", 7u},    {"+7", 7u},   {"007", 7u},
        {"-7", "-7"}, {"a1", "a1"}, {"18446744073709551616", "18446744073709551616"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_id);
        auto answer = launch.call("respond_permission", answer_args(c.request_id, outcome));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer.value().is_null());
        EXPECT_TRUE(channel->wait_for_text(
            received_event(Json{{"id", c.id}, {"jsonrpc", "2.0"}, {"result", outcome}})));
    }
    end_run(launch, *channel);
}

// Of three permission updates only the one with destination "session" reaches the program. The
// rule for userSettings and the mode change for localSettings are dropped, while the behavior and
// the updated input pass unchanged.
TEST(PermissionAnswerRuns, StreamJsonAnswersArePassedOnWithTheirPermissionUpdatesFiltered) {
    Launch launch;
    launch.fake.script_message(0);
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("claude"), channel));
    ASSERT_TRUE(channel->wait_for_text("say hi"));

    const Json session{{"type", "addRules"}, {"destination", "session"}};
    const Json user{{"type", "addRules"}, {"destination", "userSettings"}};
    const Json bypass{
        {"type", "setMode"}, {"mode", "bypassPermissions"}, {"destination", "localSettings"}};
    const Json response{{"behavior", "allow"},
                        {"updatedInput", {{"command", "ls"}}},
                        {"updatedPermissions", {session, user, bypass}}};
    // No agent-asks file was written here, so "p1" was never asked, and the answer is passed on
    // all the same. A read-only run is stricter: it refuses an answer to an ask that is not open.
    auto answer = launch.call("respond_permission", answer_args("p1", response));
    ASSERT_TRUE(answer) << answer.error();
    Json filtered = response;
    // Json::array makes plain that a single remaining update is still a list with one element, not
    // the update itself.
    filtered["updatedPermissions"] = Json::array({session});
    EXPECT_TRUE(channel->wait_for_text(line_event(control_response_json("p1", filtered))));
    end_run(launch, *channel);
}

// The length of the id is checked before the session is looked up. No run exists in this test, yet
// 0 and 129 characters fail as bad ids; 128 characters pass that check and only then meet the
// missing run.
TEST(PermissionAnswerRuns, RequestIdsOutOfBoundsAndSessionsWithoutARunAreRefused) {
    Launch launch;
    const struct {
        std::string request_id;
        std::string refusal;
    } cases[] = {
        {"", "bad request id"},
        {std::string(129, 'r'), "bad request id"},
        {std::string(128, 'r'), "no active run for this session"},
    };
    for (const auto& c : cases) {
        // The size names the case in a failure, since the ids are empty or a long row of the same
        // letter.
        SCOPED_TRACE(c.request_id.size());
        auto answer = launch.call("respond_permission",
                                  answer_args(c.request_id, Json{{"behavior", "allow"}}));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.refusal);
    }
}

// A read-only Claude Code run in a folder the application prepared, with a file to read
// inside it, a secret beside it and a link inside that leads to the secret's folder.
class ReadOnlyRun {
public:
    ReadOnlyRun() {
        std::filesystem::create_directory(launch.root.path() + "/app");
        std::filesystem::create_directory(launch.root.path() + "/outside");
        // canonical resolves links in the temporary path itself, so app and outside are the real
        // folders and not another spelling of them.
        app = std::filesystem::canonical(launch.root.path() + "/app").string();
        outside = std::filesystem::canonical(launch.root.path() + "/outside").string();
        test_support::write_file(app + "/notes.txt", "notes");
        test_support::write_file(outside + "/secret.txt", "secret");
        // A path through this link begins with the app folder but ends in the outside folder, so
        // comparing the beginning of the text would not be enough to tell where it leads.
        std::filesystem::create_directory_symlink(outside, app + "/link");
        // Registers the folder as one the application prepared. The run can then start without a
        // scripted message, which start checks.
        launch.state.app_dirs.with([&](PathSet& dirs) { path_set_insert(dirs, app); });
    }

    // Starts the run with these asks made once it has its task.
    void start(const std::vector<Json>& asks) {
        std::string text;
        for (const auto& a : asks)
            text += to_compact(a) + "\n";
        // This has to be in place before the launch, because the fake takes its asks from the
        // folder the run is given.
        test_support::write_file(app + "/agent-asks", text);
        Json request = launch.request("claude");
        request["repoPath"] = app;
        // Switching exec off makes the run read-only, which is what has its answers checked
        // against the folder.
        request["exec"] = false;
        auto started = launch.start(request, channel);
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(launch.fake.shown_messages().empty());
        // The last ask passed in must have the id "r-last". Once it has arrived, the asks before
        // it are open too, so a test may answer them in whatever order it likes.
        ASSERT_TRUE(channel->wait_for_text("r-last"));
    }

    Launch launch{{"claude"}};
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::string app, outside;
};

// The page allows every ask here, but the run grants just the reads whose path stays inside its
// folder. The others come back to the page as an error and go to the program as a deny.
TEST(PermissionAnswerRuns, AReadOnlyRunReadsInsideItsFolderOnly) {
    ReadOnlyRun run;
    const Json inside{{"file_path", run.app + "/notes.txt"}};
    const Json relative{{"file_path", "notes.txt"}};
    // Neither the file nor its parent folder exists. The path still counts as inside, so the check
    // must cope with parts that cannot be resolved on disk.
    const Json not_yet{{"file_path", run.app + "/new/later.txt"}};
    const Json absolute_outside{{"file_path", run.outside + "/secret.txt"}};
    const Json through_link{{"file_path", run.app + "/link/secret.txt"}};
    // This leads back to the very file that r-in may read, yet it is refused: a path with ".." in
    // it is not accepted, wherever it ends.
    const Json dot_dot{{"file_path", run.app + "/../app/notes.txt"}};
    // Taken literally this is a relative path inside the folder, but a tool may expand "~" to the
    // home folder, so it is refused.
    const Json home{{"file_path", "~/notes.txt"}};
    const Json write_inside{{"file_path", run.app + "/notes.txt"}, {"content", "x"}};
    run.start({ask("r-in", "Read", inside), ask("r-rel", "Read", relative),
               ask("r-new", "Read", not_yet), ask("r-out", "Read", absolute_outside),
               ask("r-link", "Read", through_link), ask("r-dots", "Read", dot_dot),
               ask("r-home", "Read", home), ask("r-write", "Write", write_inside),
               ask("r-last", "Bash", Json{{"command", "ls"}})});

    // The page's answer tries to put another path in place of the one asked about. An allowed ask
    // must go back with its own input, so /etc/passwd appears in none of the expected lines.
    const Json allow{{"behavior", "allow"}, {"updatedInput", {{"file_path", "/etc/passwd"}}}};
    auto refused = [](const std::string& tool) {
        return "a read-only run may not use " + tool + " there";
    };
    const struct {
        std::string id;
        Json input;                         // the ask's own input, sent back when allowed
        std::optional<std::string> refusal; // none: allowed
    } cases[] = {
        {"r-in", inside, std::nullopt},
        {"r-rel", relative, std::nullopt},
        {"r-new", not_yet, std::nullopt},
        {"r-out", absolute_outside, refused("Read")},
        {"r-link", through_link, refused("Read")},
        {"r-dots", dot_dot, refused("Read")},
        {"r-home", home, refused("Read")},
        {"r-write", write_inside, refused("Write")},
        {"r-last", Json{{"command", "ls"}}, refused("Bash")},
        // Answered once: the ask is gone.
        {"r-in", inside, "this run has no such ask open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto answer = run.launch.call("respond_permission", answer_args(c.id, allow));
        Json sent;
        if (c.refusal) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), *c.refusal);
            // A refusal must not leave the program waiting. It gets a deny that carries the
            // reason, and "interrupt" is false so that it goes on without the tool.
            sent = Json{{"behavior", "deny"},
                        {"message", "This computer's Corvantile app refused it: " + *c.refusal +
                                        ". Do not retry it - answer without it."},
                        {"interrupt", false}};
            const auto log = run.launch.log();
            EXPECT_EQ(log.back(),
                      "local-agent: refused an answer on read-only run " + kId + ": " + *c.refusal);
        } else {
            ASSERT_TRUE(answer) << answer.error();
            sent = Json{{"behavior", "allow"}, {"updatedInput", c.input}};
        }
        EXPECT_TRUE(run.channel->wait_for_text(line_event(control_response_json(c.id, sent))));
    }
    end_run(run.launch, *run.channel);
}

TEST(PermissionAnswerRuns, AReadOnlyDenyCarriesThePagesMessageCutTo2000Characters) {
    ReadOnlyRun run;
    run.start({ask("r-last", "Write", Json{{"file_path", run.app + "/notes.txt"}})});
    // "é" takes two bytes in UTF-8, so 2100 of them make 4200 bytes. The limit counts characters:
    // 2000 remain, which is 4000 bytes. Cutting at 2000 bytes would keep only half of that.
    std::string message;
    for (int i = 0; i < 2100; ++i)
        message += "é";
    auto answer = run.launch.call(
        "respond_permission",
        answer_args("r-last",
                    Json{{"behavior", "deny"}, {"message", message}, {"interrupt", true}}));
    // A deny needs no path check. Allowing this Write would be refused, but denying it succeeds,
    // and the page's own message and its "interrupt" value of true are kept.
    ASSERT_TRUE(answer) << answer.error();
    const Json sent{{"behavior", "deny"},
                    {"message", message.substr(0, 2000 * std::string("é").size())},
                    {"interrupt", true}};
    EXPECT_TRUE(run.channel->wait_for_text(line_event(control_response_json("r-last", sent))));
    end_run(run.launch, *run.channel);
}

// A null order is what a message typed on this computer carries. The test of a run from another
// device replaces it.
Json message_args(const std::string& text) {
    return Json{{"sessionId", kId}, {"text", text}, {"order", nullptr}};
}

TEST(FollowUpMessageRuns, AProtocolRunGetsItsFollowUpsAsPromptsNumberedFrom4) {
    Launch launch;
    launch.fake.script_message(0);
    // Once the first prompt has come, the agent says so and reports every later line.
    test_support::write_file(
        launch.repo + "/agent-asks",
        R"({"jsonrpc":"2.0","method":"session/update","params":{"prompted":true}})"
        "\n");
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("opencode"), channel));
    ASSERT_TRUE(channel->wait_for_text("prompted"));
    // Follow-ups are counted on within the run: the first is request 4, the next 5. Replies are
    // matched by id in this protocol, so a number already used may not come back.
    for (const std::uint64_t id : {4u, 5u}) {
        const std::string text = "follow-up " + std::to_string(id);
        auto answer = launch.call("send_user_message", message_args(text));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer.value().is_null());
        EXPECT_TRUE(
            channel->wait_for_text(received_event(acp_prompt_request(id, "agent-s1", text))));
    }
    end_run(launch, *channel);
}

TEST(HostileProtocolRuns, ARequestWhoseIdNestsAHundredThousandDeepIsLeftAloneAndTheRunGoesOn) {
    Launch launch;
    launch.fake.script_message(0);
    // A parser that calls itself for each level would need 100,000 nested calls for this id and
    // could run out of stack.
    const std::string deep_id = std::string(100'000, '[') + std::string(100'000, ']');
    test_support::write_file(
        launch.repo + "/agent-asks",
        R"({"jsonrpc":"2.0","id":)" + deep_id +
            R"(,"method":"fs/read_text_file","params":{}})"
            "\n"
            R"({"jsonrpc":"2.0","id":"fs-2","method":"fs/read_text_file","params":{}})"
            "\n");
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("opencode"), channel));
    const Json refusal{
        {"error",
         {{"code", -32601}, {"message", "fs/read_text_file is not supported by this client"}}},
        {"id", "fs-2"},
        {"jsonrpc", "2.0"}};
    // The refusal of "fs-2" shows that reading went on past the line with the deep id.
    ASSERT_TRUE(channel->wait_for_text(received_event(refusal)));
    auto answer = launch.call("send_user_message", message_args("still there?"));
    ASSERT_TRUE(answer) << answer.error();
    // The follow-up is still number 4: requests made by the program do not use up the run's own
    // numbers.
    EXPECT_TRUE(
        channel->wait_for_text(received_event(acp_prompt_request(4, "agent-s1", "still there?"))));
    // Counted only now, because the fake has already reported a message sent after both requests.
    // A refusal of the deep one would be among the texts by this point.
    const auto texts = channel->texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) {
                                return t.find("is not supported") != std::string::npos;
                            }),
              1)
        << "only the readable request is refused";
    end_run(launch, *channel);
}

TEST(FollowUpMessageRuns, AClaudeCodeRunGetsUserMessagesUpToTheirLimit) {
    Launch launch;
    launch.fake.script_message(0);
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("claude"), channel));
    ASSERT_TRUE(channel->wait_for_text("say hi"));
    // Exactly the limit: 65,536 characters are sent on, and the one "x" added below makes the
    // message too large. Spaces and line breaks alone count as an empty message.
    const std::string largest(65'536, 'x');
    auto sent = launch.call("send_user_message", message_args(largest));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(channel->wait_for_text(line_event(stream_json_user_message(largest))));
    const struct {
        std::string text;
        std::string refusal;
    } refused[] = {
        {" \n  \n", "empty message"},
        {largest + "x", "message too large"},
    };
    for (const auto& c : refused) {
        auto answer = launch.call("send_user_message", message_args(c.text));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.refusal);
    }
    end_run(launch, *channel);
    // The exit event has arrived, so the session no longer has a run and the same command is
    // refused for that reason.
    auto after = launch.call("send_user_message", message_args("hi"));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "no active run for this session");
}

TEST(FollowUpMessageRuns, ARunAcceptedFromAnotherDeviceTakesMessagesOnlyWithTheirOrders) {
    // Declared before the launch so that it outlives it: the hook below keeps a reference to this
    // list.
    std::vector<std::string> checked;
    Launch launch({"claude"}, nullptr, [&checked](LauncherTools& tools) {
        tools.accept_remote = [](const std::string&, const RemoteRunRequest&) {
            return Result<RemoteAcceptance>(RemoteAcceptance{"phone", "say hi"});
        };
        // Notes each order before judging it, so refused messages are recorded as well.
        tools.accept_remote_message = [&checked](const std::string& order, const std::string&,
                                                 const std::string& text) -> Result<void> {
            checked.push_back(order + ":" + text);
            if (order != "say-order")
                return make_error("the message is not the one that was sent");
            return {};
        };
    });
    Json request = launch.request("claude");
    request["remoteOrder"] = "run-order";
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(request, channel));
    ASSERT_TRUE(channel->wait_for_text("say hi"));

    // A missing order is refused before the hook is asked, which is why this attempt leaves no
    // entry in the list compared at the end.
    auto without = launch.call("send_user_message", message_args("more"));
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "a message into a run sent from another device needs its order");
    Json wrong = message_args("more");
    wrong["order"] = "other-order";
    auto refused = launch.call("send_user_message", wrong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the message is not the one that was sent");
    Json right = message_args("more");
    right["order"] = "say-order";
    auto sent = launch.call("send_user_message", right);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(channel->wait_for_text(line_event(stream_json_user_message("more"))));
    EXPECT_EQ(checked, (std::vector<std::string>{"other-order:more", "say-order:more"}));
    end_run(launch, *channel);
}

} // namespace
} // namespace corvantile
