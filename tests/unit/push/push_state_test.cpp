/*
 * Runs apply_push_event over a table of states and events and compares the whole resulting step,
 * then checks the text that carries a state to the page. The function takes the old state as a
 * value and returns the next one inside the step, so the cases share nothing and can be read in
 * any order. push_state_json makes the JSON, and push_state_script places it in the script.
 */
#include "push/push_state.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using P = PushPermission;
using A = NotificationAuthorization;

// Leaving the token out means there is none, which the JSON shows as null.
PushState state(P permission, std::optional<std::string> token = std::nullopt) {
    return PushState{permission, std::move(token)};
}

TEST(PushState, Transitions) {
    struct Case {
        const char* name;
        PushState before;
        PushEvent event;
        PushStep step;
    };
    const std::string failed = "push: registration failed: ";
    // A step lists the next state, two flags and an optional log line. The second flag is true for
    // the four events that grant permission and false for the rest. Token bytes become two
    // lower-case hex digits each, so 00 AB 10 gives "00ab10" with its leading zeros; no bytes at
    // all clear the earlier token. A failure leaves permission and token as they were, and a
    // missing or empty description both read "unknown error".
    const Case cases[] = {
        {"authorization keeps the token",
         state(P::unknown, "ab"),
         AuthorizationGranted{},
         {state(P::granted, "ab"), true, true, std::nullopt}},
        {"authorized settings",
         state(P::unknown),
         SettingsAnswered{A::authorized},
         {state(P::granted), true, true, std::nullopt}},
        {"provisional is granted",
         state(P::undetermined),
         SettingsAnswered{A::provisional},
         {state(P::granted), true, true, std::nullopt}},
        {"ephemeral is granted and keeps the token",
         state(P::granted, "01"),
         SettingsAnswered{A::ephemeral},
         {state(P::granted, "01"), true, true, std::nullopt}},
        {"denied drops the token",
         state(P::granted, "01"),
         SettingsAnswered{A::denied},
         {state(P::denied), true, false, std::nullopt}},
        {"not determined drops the token",
         state(P::granted, "01"),
         SettingsAnswered{A::not_determined},
         {state(P::undetermined), true, false, std::nullopt}},
        {"a token",
         state(P::granted),
         TokenIssued{{0x00, 0xAB, 0x10}},
         {state(P::granted, "00ab10"), true, false, "push: registered (3 bytes, production)"}},
        {"a token of no bytes",
         state(P::granted, "01"),
         TokenIssued{{}},
         {state(P::granted), true, false, "push: registered (0 bytes, production)"}},
        {"a failure after a registration keeps granted",
         state(P::granted, "00ab10"),
         RegistrationFailed{"no service"},
         {state(P::granted), true, false, failed + "no service"}},
        {"a failure without a description",
         state(P::unknown),
         RegistrationFailed{},
         {state(P::unknown), true, false, failed + "unknown error"}},
        {"a failure with an empty description",
         state(P::denied),
         RegistrationFailed{""},
         {state(P::denied), true, false, failed + "unknown error"}},
    };
    // The environment name shows up in the "registered" line, which is why the expected texts say
    // production.
    for (const auto& c : cases)
        EXPECT_EQ(apply_push_event(c.before, c.event, "production"), c.step) << c.name;
}

TEST(PushState, PublishedScriptCarriesTheSameJsonTwice) {
    // Compared as text, so the order of the keys and the explicit null count too.
    EXPECT_EQ(push_state_json(PushState{}, "production"),
              R"({"environment":"production","permission":"unknown","token":null})");
    EXPECT_EQ(push_state_json(state(P::granted, "00ab10"), "sandbox"),
              R"({"environment":"sandbox","permission":"granted","token":"00ab10"})");
    const std::string json = R"({"environment":"production","permission":"denied","token":null})";
    // Object.assign keeps whatever else the global object already holds. The global serves page
    // code that looks later, and the event reaches listeners that are already there.
    EXPECT_EQ(push_state_script(state(P::denied), "production"),
              "window.__CORVANTILE_DESKTOP__ = Object.assign(window.__CORVANTILE_DESKTOP__ || "
              "{}, { push: " +
                  json + " }); window.dispatchEvent(new CustomEvent('corvantile:push', { detail: " +
                  json + " }));");
}

} // namespace
} // namespace corvantile
