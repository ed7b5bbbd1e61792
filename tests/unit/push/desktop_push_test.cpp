#include "push/push.hpp"
#include "test_support/fake_platform.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace corvantile {
namespace {

using P = PushPermission;
using A = NotificationAuthorization;

platform::WindowSpec main_spec() {
    platform::WindowSpec spec;
    spec.label = "main";
    return spec;
}

PushState state(P permission, std::optional<std::string> token = std::nullopt) {
    return PushState{permission, std::move(token)};
}

// Set-up on this desktop, through the push subsystem: no registration ever succeeds, so the
// page sees the permission and never a token.
struct DesktopPushRun {
    std::vector<std::string> log;
    std::deque<std::function<void()>> main;
    DesktopPush push{[this](std::string_view line) { log.emplace_back(line); },
                     [this](std::function<void()> fn) { main.push_back(std::move(fn)); }};
    void drain() {
        while (!main.empty()) {
            auto fn = std::move(main.front());
            main.pop_front();
            fn();
        }
    }
};

TEST(DesktopPush, RegistrationFailsWithASentenceAndThePageSeesNoToken) {
    DesktopPushRun run;
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(main_spec()));
    // The notification route reports authorization before push's own set-up step: the state
    // changes but nothing is published while push has no application.
    run.push.notification_authorization_granted();
    run.push.request_push_permission(app, A::authorized);
    run.drain();
    EXPECT_EQ(run.push.state(), state(P::granted));
    const std::string line =
        "push: registration failed: This desktop has no push notification service.";
    EXPECT_EQ(run.log, (std::vector<std::string>{line, line}));
    const std::string granted = push_state_script(state(P::granted), "production");
    EXPECT_EQ(app.fake("main")->scripts, (std::vector<std::string>(3, granted)));
}

TEST(DesktopPush, WithoutTheNotificationServiceNothingChanges) {
    DesktopPushRun run;
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(main_spec()));
    run.push.request_push_permission(app, std::nullopt);
    run.drain();
    EXPECT_EQ(run.log,
              (std::vector<std::string>{"push: unbundled process, remote notifications stay off"}));
    EXPECT_EQ(run.push.state(), PushState{});
    run.push.publish_push_state(*app.window("main"));
    EXPECT_EQ(app.fake("main")->scripts,
              (std::vector<std::string>{push_state_script(PushState{}, "production")}));
}

} // namespace
} // namespace corvantile
