#pragma once

#include "base/result.hpp"
#include "platform/app.hpp"

#include <functional>
#include <string>
#include <vector>

namespace corvantile {

struct LocalAgentState;

// What the shell calls in the subsystems built apart from it. An empty member is a subsystem
// this build does not have yet: the step that would call it does nothing. Each subsystem
// fills its members in register_services (shell/services.cpp) when it lands.
struct ShellServices {
    // Agent runs. Stops every live run (new document, window destroyed, exit).
    std::function<void(LocalAgentState&)> kill_runs_on_shutdown;
    // Deletes the run files an earlier launch left; set-up runs it on a thread of its own.
    std::function<void()> remove_stale_run_files;

    // Huddle audio. Closes the current call; leave_huddle runs it on a task of its own.
    std::function<void(const std::string& reason)> close_huddle_session;

    // Page services.
    std::function<void(platform::App&)> announce_update;
    std::function<void(platform::Window&, const std::string& destination)>
        replay_notification_click;
    std::function<void(platform::Window&)> publish_push_state;
    std::function<bool()> update_check_due;
    std::function<void(platform::App&)> check_for_update; // started as a detached task
    std::function<bool(platform::DownloadEvent&)> handle_download;

    // Navigation, new windows and deep links.
    std::function<platform::NavigationVerdict(platform::App&, const std::string& app_host,
                                              const platform::NavigationRequest&)>
        handle_navigation;
    std::function<platform::NavigationVerdict(platform::App&, const platform::ResponseRequest&)>
        handle_response;
    std::function<platform::NavigationVerdict(platform::App&, const platform::TopRequest&)>
        handle_top_request;
    std::function<platform::NavigationVerdict(platform::App&, const platform::TopLoadFailure&)>
        handle_load_failure;
    std::function<void(platform::App&, const platform::LinkClick&)> handle_link_click;
    std::function<void(platform::App&, const platform::NewWindowRequest&)> handle_new_window;
    std::function<void(platform::App&, const std::vector<std::string>& urls)> handle_deep_links;

    // Set-up steps, each at its place in set-up's fixed order (see setup_app).
    std::function<void(platform::App&)> notification_route; // steps 2-3
    // Step 4; it gets its own state from the composition root once remote access lands.
    std::function<void(platform::App&)> remote_access;
    std::function<void(platform::App&)> push_permission; // step 6
    // Step 9: the saved Web Inspector choice and the frame-aware navigation delegate.
    std::function<void(platform::App&, platform::Window&, const std::string& app_host)> web_view;
    std::function<void(platform::App&)> apply_light_theme; // step 10
    std::function<Result<void>(platform::App&)> view_menu; // steps 11-13
    std::function<void(platform::App&)> start_now_playing; // step 14
    std::function<void(platform::App&)> listen_deep_links; // step 16
    std::function<void(platform::App&)> start_update_loop; // step 17
};

// Fills the services this build has. Start-up only.
void register_services(ShellServices& services);

} // namespace corvantile
