#include "agent_runs/pretty_json_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvantile {
namespace {

using Lines = std::vector<std::string>;

// Every line fed, then the end of the stream: what the reader forwards, in order.
Lines forwarded(const Lines& lines, std::size_t max_bytes = PrettyObjectJoiner::kDefaultMaxBytes) {
    PrettyObjectJoiner joiner(max_bytes);
    Lines out;
    for (const auto& line : lines) {
        for (auto& one : joiner.feed(line))
            out.push_back(std::move(one));
    }
    for (auto& one : joiner.finish())
        out.push_back(std::move(one));
    return out;
}

// The shape OpenClaw's "agent exec --json" prints (JSON.stringify with two spaces): one
// object over many lines, its members in the program's order.
const Lines kOpenClawAnswer = {
    "{",
    "  \"payloads\": [",
    "    {",
    "      \"text\": \"Wrote hello.txt {with braces}\\n\",",
    "      \"mediaUrl\": null",
    "    }",
    "  ],",
    "  \"meta\": {",
    "    \"durationMs\": 1523,",
    "    \"agentMeta\": {",
    "      \"sessionId\": \"s-1\",",
    "      \"usage\": { \"input\": 12, \"output\": 3.50 }",
    "    }",
    "  }",
    "}",
};

TEST(PrettyObjectJoiner, JoinsOneObjectKeepingTheProgramsOrderAndSpelling) {
    EXPECT_EQ(forwarded(kOpenClawAnswer),
              Lines{"{\"payloads\": [{\"text\": \"Wrote hello.txt {with braces}\\n\",\"mediaUrl\": "
                    "null}],\"meta\": {\"durationMs\": 1523,\"agentMeta\": {\"sessionId\": "
                    "\"s-1\",\"usage\": { \"input\": 12, \"output\": 3.50 }}}}"});
}

TEST(PrettyObjectJoiner, PassesOtherLinesThrough) {
    struct Case {
        const char* name;
        Lines in;
        Lines out;
    };
    const Case cases[] = {
        {"one message a line",
         {"{\"a\":1}", "plain text", "  {"},
         {"{\"a\":1}", "plain text", "  {"}},
        {"lines around an object",
         {"starting", "{", "  \"a\": 1", "}", "done"},
         {"starting", "{\"a\": 1}", "done"}},
        {"two objects", {"{", "\"a\": 1", "}", "{", "}"}, {"{\"a\": 1}", "{}"}},
        {"a carriage return before each line feed", {"{\r", "  \"a\": 1\r", "}\r"}, {"{\"a\": 1}"}},
        // A "}" that closes no object leaves what was held as it was read.
        {"not JSON", {"{", "  not json", "}", "after"}, {"{", "  not json", "}", "after"}},
        {"an object the stream never closes", {"{", "  \"a\": 1,"}, {"{", "  \"a\": 1,"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(forwarded(c.in), c.out);
    }
}

TEST(PrettyObjectJoiner, GivesBackWhatPassesItsBound) {
    // Past the bound the held lines come out as read, and the lines after them pass through.
    const Lines in = {"{", "  \"a\": \"0123456789\",", "  \"b\": 2", "}"};
    EXPECT_EQ(forwarded(in, 20), in);
}

} // namespace
} // namespace corvantile
