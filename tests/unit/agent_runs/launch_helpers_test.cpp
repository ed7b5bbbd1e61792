#include "agent_runs/launch_helpers.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(TildePath, HomeShownAsTildeByWholeComponents) {
    struct Case {
        std::string path;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case table[] = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/", "/home/ann", "~"},
        {"/home/ann", "/home/ann/", "~"},
        {"/home/ann/src/app", "/home/ann", "~/src/app"},
        {"/home/ann//src/./app/", "/home/ann", "~/src/app"},
        {"/home/annex/src", "/home/ann", "/home/annex/src"},
        {"/home/an", "/home/ann", "/home/an"},
        {"/srv/repo", "/home/ann", "/srv/repo"},
        {"/home/ann/src", std::nullopt, "/home/ann/src"},
        {"/home/ann/src", "", "/home/ann/src"},
        {"/etc/x", "/", "~/etc/x"},
        {"/srv/r\xffo", "/home/ann", "/srv/r\uFFFDo"},
        {"/home/ann/r\xffo", "/home/ann", "~/r\uFFFDo"},
    };
    for (const auto& c : table)
        EXPECT_EQ(tilde_path(c.path, c.home), c.expected)
            << c.path << " with HOME " << c.home.value_or("<unset>");
}

TEST(CodexGate, NeedsAtLeast0134) {
    const std::pair<std::optional<Version>, bool> table[] = {
        {Version{0, 134, 0}, true}, {Version{0, 133, 99}, false}, {Version{0, 200, 0}, true},
        {Version{1, 0, 0}, true},   {Version{2, 5, 1}, true},     {Version{0, 0, 0}, false},
        {std::nullopt, false},
    };
    for (const auto& [version, ok] : table)
        EXPECT_EQ(codex_takes_mcp_profile(version), ok)
            << (version ? std::to_string(version->major) + "." + std::to_string(version->minor)
                        : "unreadable");
}

TEST(LaunchTexts, SentencesNameTheProgram) {
    EXPECT_EQ(headless_refusal(Harness::opencode),
              "this opencode install cannot be run headlessly - update it and retry");
    EXPECT_EQ(other_program_refusal(Harness::grok, "/usr/local/bin/grok"),
              "the grok at /usr/local/bin/grok is another program of that name, not the coding "
              "agent - install the coding agent and retry");
    EXPECT_EQ(write_prompt_error("Broken pipe"), "failed to write prompt: Broken pipe");
    EXPECT_EQ(stage_prompt_error("No space left on device"),
              "failed to stage the prompt: No space left on device");
}

TEST(SharedPair, HoldsTheDescriptorUntilClosed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto holder = new_stdin_holder(fds[1]);
    auto copy = holder;
    {
        std::lock_guard lock(copy->mutex());
        EXPECT_EQ(copy->fd(), fds[1]);
    }
    holder->close();
    {
        std::lock_guard lock(copy->mutex());
        EXPECT_EQ(copy->fd(), -1);
    }
    // The write end is closed: the reader sees end of file.
    char byte;
    EXPECT_EQ(::read(fds[0], &byte, 1), 0);
    ::close(fds[0]);
}

} // namespace
} // namespace corvantile
