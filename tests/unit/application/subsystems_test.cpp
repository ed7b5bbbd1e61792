#include "agent_runs/run_launcher.hpp"
#include "agent_runs/run_threads.hpp"
#include "application/install_subsystems.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/scoped_env.hpp"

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

// Runs and follow-ups sent from another device are judged by their signed orders once remote
// access is installed: an order that is no order is refused for what it is, not because
// remote access is missing.
TEST(InstallSubsystems, OrdersFromAnotherDeviceAreJudgedByTheRemoteAccessState) {
    // The refused order is logged: into a home of the test's own.
    test_support::HomeTempDir home;
    test_support::ScopedEnv home_variable("HOME", home.path());
    test_support::ScopedEnv state_variable("XDG_STATE_HOME", home.path() + "/.local/state");
    Subsystems subsystems;
    install_subsystems(subsystems);
    ASSERT_TRUE(subsystems.remote_access->orders());
    const auto& checks = subsystems.agent_runs->remote_run_checks();
    RemoteRunRequest request;
    request.session_id = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
    request.harness = "claude";
    request.prompt = "fix the login";
    request.folder = "/tmp";
    const auto run = checks.accept_run("not.an-order", request);
    ASSERT_FALSE(run);
    EXPECT_NE(run.error(), kRemoteUnavailable);
    const auto message = checks.accept_message("not.an-order", request.session_id, "more");
    ASSERT_FALSE(message);
    EXPECT_NE(message.error(), kRemoteUnavailable);
}

} // namespace
} // namespace corvantile
