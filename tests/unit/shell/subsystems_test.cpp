#include "local_agent/run_threads.hpp"
#include "shell/launch_state.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

struct RecordingNotifications : Notifications {
    void post_notification(NotificationPost post) override { posts.push_back(std::move(post)); }
    std::vector<NotificationPost> posts;
};

// The launcher announces a run accepted from another device through the poster the agent
// runs were given; it reaches whichever notifications subsystem the launch ended up with.
TEST(InstallSubsystems, ARunFromAnotherDeviceIsAnnouncedThroughTheLaunchsNotifications) {
    Subsystems subsystems;
    install_subsystems(subsystems);
    auto recording = std::make_unique<RecordingNotifications>();
    auto& posts = recording->posts;
    subsystems.notifications = std::move(recording);

    notify_started_from(subsystems.agent_runs->notification_poster(), "Ana's phone",
                        "fix the login");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].title, "Started from Ana's phone");
    EXPECT_EQ(posts[0].body, "fix the login");
    EXPECT_FALSE(posts[0].destination);
    EXPECT_FALSE(posts[0].picture);
}

} // namespace
} // namespace corvantile
