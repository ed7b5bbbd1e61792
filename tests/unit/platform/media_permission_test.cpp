/*
 * Checks who may use the microphone and camera, first as a pure rule and then as the object that
 * asks the user. The rule takes the request, the application's origin and the answers remembered
 * for each device, and allows, denies or asks. When it has to ask, the object shows a dialog,
 * holds further requests while it is open and remembers the button pressed. Each request hands in
 * a callback, which may run at once or only after the dialog is answered.
 */
#include "platform/media_permission.hpp"
#include "test_support/fake_dialogs.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::FakeDialogs;

constexpr const char* kApp = "https://app.corvantile.test";

// The two optional values are the remembered answers, where none means the user has not decided
// yet. The name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
struct RuleCase {
    const char* name;
    MediaRequest request;
    std::optional<bool> microphone;
    std::optional<bool> camera;
    MediaDecision expected;
};

// The three flags at the end are microphone, camera and screen, in that order.
MediaRequest mic(std::string origin = kApp, RequestFrame frame = RequestFrame::unknown) {
    return {std::move(origin), frame, true, false, false};
}

class MediaRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(MediaRule, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(decide_media_request(c.request, kApp, c.microphone, c.camera), c.expected);
}

// A subframe, a foreign origin, a screen request or an empty request is denied even when the
// devices are allowed. For the rest, the devices asked for are combined: one refusal denies,
// otherwise one undecided device asks, and only answers that are all true allow. So an allowed
// microphone with an undecided camera asks, and with a refused camera it is denied.
const RuleCase kRuleCases[] = {
    {"OwnOriginTopFrameAsks", mic(kApp, RequestFrame::top), {}, {}, MediaDecision::ask},
    {"OwnOriginUnknownFrameAsks", mic(), {}, {}, MediaDecision::ask},
    {"OwnOriginSubframeIsRefused", mic(kApp, RequestFrame::sub), {}, {}, MediaDecision::deny},
    {"OwnOriginSubframeIsRefusedEvenWhenAllowed",
     mic(kApp, RequestFrame::sub),
     true,
     {},
     MediaDecision::deny},
    {"OtherOriginIsRefused",
     mic("https://elsewhere.test", RequestFrame::top),
     true,
     {},
     MediaDecision::deny},
    {"OtherPortIsAnotherOrigin",
     mic("https://app.corvantile.test:8443"),
     true,
     {},
     MediaDecision::deny},
    {"PlainHttpIsAnotherOrigin", mic("http://app.corvantile.test"), true, {}, MediaDecision::deny},
    {"RememberedAllowAllows", mic(), true, {}, MediaDecision::allow},
    {"RememberedRefusalRefuses", mic(), false, {}, MediaDecision::deny},
    {"ScreenCaptureIsRefused",
     {kApp, RequestFrame::top, false, false, true},
     true,
     true,
     MediaDecision::deny},
    {"NothingAskedIsRefused",
     {kApp, RequestFrame::top, false, false, false},
     true,
     true,
     MediaDecision::deny},
    {"MicrophoneAllowedDoesNotCoverTheCamera",
     {kApp, RequestFrame::top, true, true, false},
     true,
     {},
     MediaDecision::ask},
    {"EitherRefusalRefusesBoth",
     {kApp, RequestFrame::top, true, true, false},
     true,
     false,
     MediaDecision::deny},
    {"BothAllowedAllow",
     {kApp, RequestFrame::top, true, true, false},
     true,
     true,
     MediaDecision::allow},
};

INSTANTIATE_TEST_SUITE_P(Cases, MediaRule, ::testing::ValuesIn(kRuleCases),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(MediaRule, NoApplicationOriginRefusesEverything) {
    // The two empty origins are equal, so comparing them would not refuse this. Both devices are
    // allowed, which leaves the missing origin as the only ground for denial.
    EXPECT_EQ(decide_media_request(mic(""), "", true, true), MediaDecision::deny);
}

// Collects answers in the order they arrive, which can differ from the order of the requests. The
// callbacks point back to this object, so it must not move or go away while one can still run.
struct Answers {
    std::vector<bool> got;
    std::function<void(bool)> add() {
        return [this](bool allowed) { got.push_back(allowed); };
    }
};

TEST(MediaPermission, AsksOncePerLaunchAndRemembers) {
    FakeDialogs dialogs;
    MediaPermission permission(dialogs, kApp);
    Answers answers;
    EXPECT_FALSE(permission.device_names_allowed(kApp));
    permission.request(mic(), answers.add());
    // Two more while the dialog is open: they wait for it, no second dialog.
    permission.request(mic(), answers.add());
    // Made third but answered first, as a foreign origin never waits for the dialog.
    permission.request(mic("https://elsewhere.test"), answers.add());
    ASSERT_EQ(dialogs.shown_messages().size(), 1u);
    EXPECT_EQ(answers.got, (std::vector<bool>{false})) << "the other origin, at once";
    const auto spec = dialogs.shown_messages()[0];
    EXPECT_EQ(spec.buttons, (std::vector<std::string>{"Don't Allow", "Allow"}));
    EXPECT_NE(spec.message.find("microphone"), std::string::npos);
    ASSERT_TRUE(dialogs.answer_open_message(kAllowButton));
    EXPECT_EQ(answers.got, (std::vector<bool>{false, true, true}));
    // Later requests are answered without a dialog; the device names are the page's now.
    permission.request(mic(), answers.add());
    EXPECT_EQ(answers.got.back(), true);
    EXPECT_EQ(dialogs.shown_messages().size(), 1u);
    EXPECT_TRUE(permission.device_names_allowed(kApp));
    EXPECT_FALSE(permission.device_names_allowed("https://elsewhere.test"));
}

TEST(MediaPermission, ARefusalIsRememberedToo) {
    FakeDialogs dialogs;
    // Button 0 is "Don't Allow". One scripted answer is enough, because the second request is
    // answered from memory.
    dialogs.script_message(0);
    MediaPermission permission(dialogs, kApp);
    Answers answers;
    permission.request(mic(), answers.add());
    permission.request(mic(), answers.add());
    EXPECT_EQ(answers.got, (std::vector<bool>{false, false}));
    EXPECT_EQ(dialogs.shown_messages().size(), 1u);
    EXPECT_FALSE(permission.device_names_allowed(kApp));
}

TEST(MediaPermission, AClosedDialogRefusesAndAsksAgainNextTime) {
    FakeDialogs dialogs;
    // Scripted answers are used in order: the first dialog is closed, the second is allowed.
    // Closing refuses that one request but stores nothing, so the next one asks again.
    dialogs.script_message(std::nullopt);
    dialogs.script_message(kAllowButton);
    MediaPermission permission(dialogs, kApp);
    Answers answers;
    permission.request(mic(), answers.add());
    permission.request(mic(), answers.add());
    EXPECT_EQ(answers.got, (std::vector<bool>{false, true}));
    EXPECT_EQ(dialogs.shown_messages().size(), 2u);
}

TEST(MediaPermission, TheCameraIsAskedForOnItsOwn) {
    FakeDialogs dialogs;
    MediaPermission permission(dialogs, kApp);
    Answers answers;
    permission.request(mic(), answers.add());
    permission.request({kApp, RequestFrame::unknown, false, true, false}, answers.add());
    ASSERT_TRUE(dialogs.answer_open_message(kAllowButton));
    // The microphone is settled; the camera's request gets a dialog of its own.
    EXPECT_EQ(answers.got, (std::vector<bool>{true}));
    ASSERT_EQ(dialogs.shown_messages().size(), 2u);
    EXPECT_EQ(dialogs.shown_messages()[1].title, "Camera");
    // Refuses the camera alone; the microphone's earlier true stays.
    ASSERT_TRUE(dialogs.answer_open_message(0));
    EXPECT_EQ(answers.got, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace corvantile
