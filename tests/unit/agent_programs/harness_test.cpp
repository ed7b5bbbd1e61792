/*
 * Pins the names of harnesses, permission modes and efforts, and their decoding from page JSON.
 * Each name is turned back into its enum value, so the naming and decoding functions can't drift
 * apart. The harness table also fixes the order, which ties together the enum's numbers and
 * kAllHarnesses.
 */
#include "agent_programs/harness.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvantile {
namespace {

struct HarnessCase {
    Harness harness;
    const char* id;
    const char* display_name;
};

TEST(Harness, IdsAndDisplayNamesFollowTheTableOrder) {
    const HarnessCase table[] = {
        {Harness::claude, "claude", "Claude Code"},
        {Harness::codex, "codex", "Codex"},
        {Harness::grok, "grok", "Grok"},
        {Harness::hermes, "hermes", "Hermes"},
        {Harness::opencode, "opencode", "OpenCode"},
        {Harness::qwen, "qwen", "Qwen Code"},
        {Harness::omp, "omp", "Oh My Pi"},
        {Harness::pool, "pool", "Poolside"},
        {Harness::dsh, "dsh", "DeepSeek Harness"},
        {Harness::pi, "pi", "Pi"},
        {Harness::droid, "droid", "Droid"},
        {Harness::openclaw, "openclaw", "OpenClaw"},
        {Harness::copilot, "copilot", "Copilot CLI"},
        {Harness::cline, "cline", "Cline"},
    };
    // Stops the test on a length mismatch, since the loop indexes both lists with the same i. A
    // new harness needs a row here at its enum position.
    ASSERT_EQ(std::size(table), kAllHarnesses.size());
    for (size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].id);
        EXPECT_EQ(static_cast<size_t>(table[i].harness), i);
        EXPECT_EQ(kAllHarnesses[i], table[i].harness);
        EXPECT_EQ(harness_id(table[i].harness), table[i].id);
        EXPECT_EQ(harness_display_name(table[i].harness), table[i].display_name);
        // The id is also the JSON value, in both accepted forms.
        EXPECT_EQ(harness_from_page_json(Json(table[i].id)).value(), table[i].harness);
        // For the first row this is the object {"claude": null}: the id as the only key, with no
        // data.
        EXPECT_EQ(harness_from_page_json(Json{{table[i].id, nullptr}}).value(), table[i].harness);
    }
}

TEST(Harness, ModeAndEffortNamesRoundTrip) {
    for (PermissionMode mode : kAllPermissionModes)
        EXPECT_EQ(permission_mode_from_page_json(Json(permission_mode_name(mode))).value(), mode);
    for (Effort effort : kAllEfforts)
        EXPECT_EQ(effort_from_page_json(Json(effort_name(effort))).value(), effort);
    // `auto` is a C++ keyword, so the enumerator carries an underscore that must not reach the
    // JSON name.
    EXPECT_EQ(permission_mode_name(PermissionMode::auto_), "auto");
}

TEST(Harness, UnknownModeListsEveryValue) {
    // Case matters.
    auto decoded = permission_mode_from_page_json(Json("Manual"));
    ASSERT_FALSE(decoded);
    // The whole message is compared, so adding, renaming or reordering a mode changes this text
    // too.
    EXPECT_EQ(decoded.error(), "unknown variant `Manual`, expected one of `manual`, "
                               "`acceptEdits`, `auto`, `bypassPermissions`");
}

} // namespace
} // namespace corvantile
