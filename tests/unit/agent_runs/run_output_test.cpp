/*
 * Covers the steps between a program's raw output and what the app sees of a run. LineFramer cuts
 * the bytes into lines, record_control_line and find_pictures read single lines and keep the
 * questions and GIF reads still waiting, and run_event_json writes the events. Both waiting lists
 * are bounded, but they give way at opposite ends: a new question is dropped when full, while a
 * new GIF read pushes out the oldest.
 */
#include "agent_runs/run_output.hpp"
#include "agent_runs/run_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvantile {
namespace {

TEST(RunEvent, KindComesFirstAndMembersKeepTheirDeclaredOrder) {
    struct Case {
        RunEvent event;
        const char* json;
    };
    // The members are not in alphabetical order, so a JSON type that sorts its keys would break
    // these strings. An exit event without a code must still write the member, as null.
    const Case cases[] = {
        {RunLineEvent{"hi", false}, R"({"kind":"line","line":"hi","truncated":false})"},
        {RunStderrEvent{"oops"}, R"({"kind":"stderr","line":"oops"})"},
        {RunExitEvent{3}, R"({"kind":"exit","code":3})"},
        {RunExitEvent{}, R"({"kind":"exit","code":null})"},
        {RunPictureEvent{"t", "/a.gif", "image/gif", "R0lG"},
         R"({"kind":"picture","toolUseId":"t","path":"/a.gif","mime":"image/gif","data":"R0lG"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_event_json(c.event), c.json);
}

TEST(ControlStep, RecordsOnlyWellFormedToolQuestions) {
    const std::string long_id(129, 'i');
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> pending_after; // request ids, starting from {"old"}
    };
    // A question is recorded only if its subtype, tool name and id all hold up, and a cancel
    // removes just the id it names. A control_response leaves the question pending, so answering
    // does not clear it at this step.
    const Case cases[] = {
        {"a tool question",
         R"({"type":"control_request","request_id":"q","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"c":1}}})",
         {"old", "q"}},
        {"another subtype",
         R"({"type":"control_request","request_id":"q","request":{"subtype":"interrupt"}})",
         {"old"}},
        {"a tool name that is not text",
         R"({"type":"control_request","request_id":"q","request":{"subtype":"can_use_tool","tool_name":7}})",
         {"old"}},
        {"a request id too long",
         R"({"type":"control_request","request_id":")" + long_id +
             R"(","request":{"subtype":"can_use_tool","tool_name":"Bash"}})",
         {"old"}},
        {"a cancel", R"({"type":"control_cancel_request","request_id":"old"})", {}},
        {"a cancel of an id not pending",
         R"({"type":"control_cancel_request","request_id":"x"})",
         {"old"}},
        {"an answer", R"({"type":"control_response","request_id":"old"})", {"old"}},
        {"no control marker", R"({"type":"assistant","request_id":"old"})", {"old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunPermissions permissions;
        // One question is already waiting, so each case shows what is removed as well as what is
        // added.
        permissions.pending["old"] = {"Read", Json::object()};
        record_control_line(c.line, permissions);
        std::vector<std::string> ids;
        for (const auto& [id, entry] : permissions.pending)
            ids.push_back(id);
        // Sorted so that the comparison does not rest on the order the container yields.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.pending_after);
    }
}

TEST(ControlStep, A65thPendingQuestionIsNotRecorded) {
    RunPermissions permissions;
    // The ids run from q0 to q64. The first 64 fill the list, so q64 is the one left out and the
    // older questions stay answerable.
    for (int i = 0; i < 65; ++i)
        record_control_line(
            R"({"type":"control_request","request_id":"q)" + std::to_string(i) +
                R"(","request":{"subtype":"can_use_tool","tool_name":"Bash","input":null}})",
            permissions);
    EXPECT_EQ(permissions.pending.size(), 64u);
    EXPECT_FALSE(permissions.pending.contains("q64"));
    // The question's input was null. It is stored as an empty object, so a reader of the entry
    // finds an object either way.
    EXPECT_EQ(permissions.pending.at("q0").input, Json::object());
}

TEST(PictureStep, TheFortyFirstGifReadPushesOutTheOldest) {
    std::vector<PendingGifRead> pending;
    // Reads t0 to t40 are 41 for 40 places, so t0 goes and t1 becomes the oldest. The mixed case
    // in ".Gif" shows that the ending is matched without regard to case, while the path keeps its
    // spelling.
    for (int i = 0; i < 41; ++i) {
        const std::string id = "t" + std::to_string(i);
        (void)find_pictures(
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":")" + id +
                R"(","name":"Read","input":{"file_path":"/p/)" + id + R"(.Gif"}}]}})",
            pending);
    }
    ASSERT_EQ(pending.size(), 40u);
    EXPECT_EQ(pending.front().toolUseId, "t1");
    EXPECT_EQ(pending.back().path, "/p/t40.Gif");

    // A relative path, or one not ending in ".gif", is not waited for.
    for (const char* path : {"p/a.gif", "/p/a.png"})
        (void)find_pictures(
            std::string(
                R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"x","name":"Read","input":{"file_path":")") +
                path + R"("}}]}})",
            pending);
    // The newest entry is still t40, so neither path was added. An added one would have stood last
    // under the id x.
    EXPECT_EQ(pending.back().toolUseId, "t40");

    // A result that carries the picture as a GIF already yields none, and ends the wait.
    auto pictures = find_pictures(
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t5","content":[{"type":"image","source":{"media_type":"image/gif"}}]}]}})",
        pending);
    EXPECT_TRUE(pictures.empty());
    // Only t5 leaves the list, 40 less one, although no picture came of it.
    EXPECT_EQ(pending.size(), 39u);
}

TEST(LineFramer, SplitsAtLineFeedsAcrossPushes) {
    LineFramer framer;
    framer.push("ab");
    // No line feed has come yet, so "ab" is held and joined to the "c" of the next push.
    EXPECT_FALSE(framer.next());
    framer.push("c\n\nde\r\nf");
    EXPECT_EQ(framer.next(), "abc");
    // An empty line is a line: next() gives an empty string here, and no value only when no
    // complete line is left.
    EXPECT_EQ(framer.next(), "");
    // Only the line feed is taken off, so the carriage return stays for the reader of the line.
    EXPECT_EQ(framer.next(), "de\r");
    EXPECT_FALSE(framer.next());
    // Text after the last line feed is not offered by next() and has to be fetched with rest()
    // when the stream ends.
    EXPECT_EQ(framer.rest(), "f");
}

TEST(StartedFrom, TheTitleNamesTheSenderOrAnotherDevice) {
    std::vector<std::pair<std::string, std::string>> posted;
    const PostNotification post = [&](const std::string& title, const std::string& body) {
        posted.emplace_back(title, body);
    };
    notify_started_from(post, "Ana's phone", "fix the login");
    notify_started_from(post, "", "tidy");
    // Without a function to post with, the call does nothing, so only two notices are expected.
    notify_started_from(nullptr, "x", "y");
    EXPECT_EQ(posted, (std::vector<std::pair<std::string, std::string>>{
                          {"Started from Ana's phone", "fix the login"},
                          {"Started from another device", "tidy"}}));
}

} // namespace
} // namespace corvantile
