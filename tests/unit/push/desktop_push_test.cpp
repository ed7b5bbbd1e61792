#include "push/push.hpp"
#include "test_support/fake_platform.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

platform::WindowSpec main_spec() {
    platform::WindowSpec spec;
    spec.label = "main";
    return spec;
}

// This desktop has no push service: whatever the notification server answered, nothing is
// asked or registered, the log says so once, and the page sees the start state.
TEST(DesktopPush, NoPushServiceIsSaidOnceAndThePageSeesTheStartState) {
    for (auto settings : {std::optional(NotificationAuthorization::authorized),
                          std::optional<NotificationAuthorization>()}) {
        std::vector<std::string> log;
        DesktopPush push{[&log](std::string_view line) { log.emplace_back(line); }};
        test_support::FakeApp app;
        ASSERT_TRUE(app.create_window(main_spec()));
        push.notification_authorization_granted();
        push.request_push_permission(app, settings);
        EXPECT_EQ(log, (std::vector<std::string>{"push: this desktop has no push notification "
                                                 "service, remote notifications stay off"}));
        EXPECT_EQ(push.state(), PushState{});
        EXPECT_TRUE(app.fake("main")->scripts.empty()) << "published only after a load";
        push.publish_push_state(*app.window("main"));
        EXPECT_EQ(app.fake("main")->scripts,
                  (std::vector<std::string>{push_state_script(PushState{}, "production")}));
    }
}

} // namespace
} // namespace corvantile
