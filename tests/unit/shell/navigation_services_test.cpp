#include "shell/navigation_services.hpp"

#include "config/app_url.hpp"
#include "shell/page_load.hpp"
#include "test_support/fake_platform.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(DeepLinks, LoadDirectlyWhileTheFirstDocumentLoadsElseReplaceTheLocation) {
    ShellServices services;
    register_navigation_services(services);
    ASSERT_TRUE(services.handle_deep_links);
    test::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    auto* window = app.fake("main");
    const std::string target = app_url().origin() + "/auth/callback?code=1";

    page_ready().store(false);
    services.handle_deep_links(app, {"corvantile://auth/callback?code=1"});
    EXPECT_EQ(window->current_url, target);
    EXPECT_TRUE(window->scripts.empty());

    page_ready().store(true);
    services.handle_deep_links(app, {"corvantile://auth/callback?code=2"});
    ASSERT_EQ(window->scripts.size(), 1u);
    EXPECT_EQ(window->scripts[0],
              "window.location.replace(\"" + app_url().origin() + "/auth/callback?code=2\");");

    // Anything but the sign-in callback is ignored and brings nothing forward.
    window->calls.clear();
    services.handle_deep_links(app, {"corvantile://auth/login?code=3"});
    EXPECT_EQ(window->scripts.size(), 1u);
    EXPECT_TRUE(window->calls.empty());
}

} // namespace
} // namespace corvantile
