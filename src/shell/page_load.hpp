#pragma once

#include "base/clock.hpp"
#include "base/log.hpp"
#include "platform/app.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace corvantile {

struct LaunchState;
struct MainPage;

// How soon after the page was loaded again for an ended web process a further end is left as
// it is: a page that brings the engine down as it loads would otherwise load forever.
inline constexpr std::chrono::seconds kWebProcessReloadInterval{10};

// When the main page is loaded again after its web process ended: at most once per interval.
class WebProcessRecovery {
public:
    // Whether an end at `now` loads the page again; if so, `now` starts a new interval.
    bool reload_at(UptimeClock::time_point now);
    // Tests that end the web process over and over on a slow machine lengthen the interval.
    void set_interval(UptimeClock::duration interval) { m_interval = interval; }

private:
    UptimeClock::duration m_interval = kWebProcessReloadInterval;
    std::optional<UptimeClock::time_point> m_last_reload;
};

// "navigation: web process ended (<reason>)": crashed, out of memory, or terminated.
std::string web_process_ended_line(platform::WebProcessEnd reason);

// The main web view's process ended, and its page with it: logs the line, marks the page not
// ready (a deep link or a notification click then loads rather than running a script in a dead
// page), and loads the application's address again as a new document, unless the page's
// recovery did so less than the interval ago (the window then stays blank until a reload or a
// deep link). Main thread.
void handle_web_process_ended(platform::Window& window, MainPage& page, const LogSink& log,
                              platform::WebProcessEnd reason,
                              UptimeClock::time_point now = UptimeClock::now());

// What the shell does for each top-level document of the main web view. A new document
// (Started: the committed load) tells the lifecycle's observers (every run stops, the huddle
// ends); a finished one logs "main document loaded" and tells the page what the desktop holds.
// Main thread.
void handle_page_load(LaunchState& state, platform::App& app, platform::Window& window,
                      const platform::PageLoadEvent& event,
                      UptimeClock::time_point now = UptimeClock::now());

} // namespace corvantile
