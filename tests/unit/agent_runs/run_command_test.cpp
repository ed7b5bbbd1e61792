/*
 * Checks how a run's text is put together and what is written to the program first. join_prompt
 * sets the standing instructions before the prompt, task_text decides per program whether to join
 * them at all, and first_input wraps the resulting task for the way it is delivered.
 */
#include "agent_runs/run_command.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(JoinPrompt, StandingInstructionsGoFirstWhenNotBlank) {
    struct Case {
        std::string system_append;
        std::string prompt;
        std::string expected;
    };
    // Blankness only decides whether the instructions and the separator appear. In the second row
    // the instructions end in a line feed of their own, so three come before the dashes. An empty
    // prompt still gets the separator.
    const Case table[] = {
        {"Be brief.", "Fix it.", "Be brief.\n\n---\n\nFix it."},
        // Neither half is trimmed.
        {"  Be brief.\n", " Fix it. ", "  Be brief.\n\n\n---\n\n Fix it. "},
        {"Be brief.", "", "Be brief.\n\n---\n\n"},
        {"", "Fix it.", "Fix it."},
        {" \t\r\n", " Fix it.\n", " Fix it.\n"},
        // Unicode white space is blank too: no-break space, ideographic space, line separator.
        {"\u00a0\u3000\u2028", "Fix it.", "Fix it."},
        // A zero-width space is not white space.
        {"\u200b", "Fix it.", "\u200b\n\n---\n\nFix it."},
    };
    for (const auto& c : table) {
        // Dumped as JSON so that white space in a failing row is visible.
        EXPECT_EQ(join_prompt(c.system_append, c.prompt), c.expected)
            << Json(c.system_append).dump() << " + " << Json(c.prompt).dump();
    }
}

TEST(TaskText, SixProgramsTakeTheirInstructionsApart) {
    StartRunInput input;
    input.prompt = "Fix it.";
    input.systemAppend = "Be brief.";
    const std::string joined = "Be brief.\n\n---\n\nFix it.";
    const std::pair<Harness, std::string> table[] = {
        {Harness::claude, "Fix it."}, {Harness::codex, joined},    {Harness::grok, "Fix it."},
        {Harness::hermes, joined},    {Harness::opencode, joined}, {Harness::qwen, "Fix it."},
        {Harness::omp, "Fix it."},    {Harness::pool, joined},     {Harness::dsh, joined},
        {Harness::pi, "Fix it."},     {Harness::droid, "Fix it."}, {Harness::openclaw, joined},
        {Harness::copilot, joined},   {Harness::cline, joined},
    };
    // A program added to kAllHarnesses without a row here fails at once.
    ASSERT_EQ(std::size(table), kAllHarnesses.size());
    for (const auto& [harness, expected] : table)
        EXPECT_EQ(task_text(harness, input), expected) << harness_id(harness);
}

TEST(FirstInput, WhatEachDeliveryWritesFirst) {
    const std::string task = "Fix \"it\"\nnow";
    struct Case {
        PromptDelivery delivery;
        FirstInput expected;
    };
    // The stream message escapes the task's line feed, so it stays one line ended by a single
    // "\n"; standard input takes the task unchanged. The prompt file and ACP write none of it at
    // first: the file case has no text, and ACP opens with its initialize request. Output is
    // compared as text, so the order of JSON members matters.
    const Case table[] = {
        {{PromptDelivery::Kind::kStreamJson, ""},
         {R"({"message":{"content":[{"text":"Fix \"it\"\nnow","type":"text"}],"role":"user"},)"
          R"("type":"user"})"
          "\n",
          false}},
        {{PromptDelivery::Kind::kStdin, ""}, {task, true}},
        {{PromptDelivery::Kind::kPromptFile, "/tmp/p.txt"}, {"", true}},
        {{PromptDelivery::Kind::kAcp, ""},
         {R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":)"
          R"({"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},)"
          R"("protocolVersion":1}})"
          "\n",
          false}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(static_cast<int>(c.delivery.kind));
        EXPECT_EQ(first_input(c.delivery, task), c.expected);
    }
}

} // namespace
} // namespace corvantile
