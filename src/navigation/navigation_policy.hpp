#pragma once

#include "base/url.hpp"
#include "navigation/frame_hosts.hpp"
#include "navigation/ping.hpp"
#include "platform/opener.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Which frame navigates. WebKitGTK 4.1 cannot tell at navigation time without disturbing the
// top page, so its adapter passes `unknown`, which the rules treat as the top frame for pings;
// a web address on another origin is then let through to the response stage, which knows.
enum class MainFrame { yes, no, unknown };

// Fixed for the life of the main window.
struct NavigationContext {
    // The one origin that stays in the window and may send pings: scheme, host and port.
    std::string app_origin;
    FrameHosts frame_hosts;
    AppPathCheck is_app_path;
};

// app_origin() and the built-in frame hosts. `is_app_path` is left for the caller to fill
// (the notifications area owns that rule).
NavigationContext default_navigation_context();

struct NavigationAttempt {
    // The address the view is about to load, as the web view reports it.
    std::string_view uri;
    MainFrame main_frame = MainFrame::unknown;
    // The action asks for a download; such a subframe navigation takes the top-level rules.
    bool download = false;
    // The main web view's current address, read when the navigation arrives (the page that
    // sent a ping); none when there is no main window or it cannot be had.
    std::optional<std::string> current_page;
};

enum class PolicyVerdict {
    allow,  // load it
    cancel, // leave the page where it is, untouched
    // Let it start and decide at the response stage (decide_response), where the frame is
    // known: a web address on another origin from a frame that could not be told.
    allow_until_response,
};

struct NavigationDecision {
    PolicyVerdict verdict = PolicyVerdict::cancel;
    // Hand to open_outside (after cancelling in the window).
    std::optional<Url> open_outside;
    // An accepted ping to carry out (carry_out_ping).
    std::optional<Ping> ping;
    // A line for the application log.
    std::optional<std::string> log_line;
    friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

// The rule of the frame alone: what a subframe's navigation decides before the top-level
// rules. None passes the navigation on to the top-level rules. A known subframe: pings
// refused (logged), downloads passed on, data/blob/about and every web page allowed (web pages
// off the quiet hosts logged), other schemes passed on. A known main frame passes everything
// on. An unknown frame passes everything on except web addresses off the application's origin,
// which wait for the response stage.
std::optional<NavigationDecision> decide_frame(const NavigationAttempt& request,
                                               const NavigationContext& context);

// The whole decision at navigation time: the frame rule, then the top-level rules by scheme:
// no scheme (or an address that does not parse) and every scheme but the ones below are
// cancelled and handed to open_outside (which opens only web, mail and Spotify links);
// "corvantile" is a ping, honoured only from a page on the application's exact origin and
// always cancelled; "data", "blob" and "about" load; "http" and "https" load on the
// application's exact origin and otherwise are cancelled and opened outside. Pure.
NavigationDecision decide_navigation(const NavigationAttempt& request,
                                     const NavigationContext& context);

enum class ResponseVerdict {
    proceed, // go on with the response as the other response rules say (downloads, ...)
    cancel,  // stop it; the page stays where it was
};

struct ResponseDecision {
    ResponseVerdict verdict = ResponseVerdict::proceed;
    std::optional<Url> open_outside;
    std::optional<std::string> log_line;
    friend bool operator==(const ResponseDecision&, const ResponseDecision&) = default;
};

// The response stage of a frame's main resource, where the frame is known. The main frame
// on a web address off the application's origin is cancelled and opened outside; a subframe
// on a web page off the quiet hosts is logged and goes on. Everything else goes on. `uri` is
// the address that answered (after any redirect). Pure.
ResponseDecision decide_response(std::string_view uri, bool main_frame,
                                 const NavigationContext& context);

// A request of the top-level document as the engine starts it: the first request of its main
// resource, then each redirect. Here, unlike at navigation time, the frame is known, and nothing
// of the answer has reached the window yet. A web address off the application's origin is
// stopped (cancel) and opened outside: a script navigation or a form leaving the application
// must not replace it, not even with the engine's error page when the site cannot be reached.
// Everything else goes on. `uri` is the address asked for. Pure.
NavigationDecision decide_top_request(std::string_view uri, const NavigationContext& context);

// A click on a link of the top page to another site that the page did not prevent, held back
// by the bridge's isolated script before any navigation started. Always a cancel (nothing
// navigates); the address opens outside when it is a web address off the application's origin
// and the page is on that origin (`current_page` as for pings). Pure.
NavigationDecision decide_link_click(std::string_view uri,
                                     const std::optional<std::string>& current_page,
                                     const NavigationContext& context);

// A top-level load that ended without a document of its own.
struct LoadFailure {
    std::string_view uri; // the address that failed (after any redirect)
    // Stopped rather than failed: cancelled (by the application, another load, a refused
    // authentication) or interrupted by a policy decision (a download, a cancelled response).
    bool interrupted = false;
    // The load was already stopped at one of its requests and handed outside.
    bool handed_out = false;
};

struct LoadFailureDecision {
    // Show no error page: the document before the failed load stays.
    bool keep_page = false;
    std::optional<Url> open_outside;
    friend bool operator==(const LoadFailureDecision&, const LoadFailureDecision&) = default;
};

// A load that was leaving the application (handed out, or failing on a web address off its
// origin) shows no error page, and is opened outside unless it already was. An interruption
// and a failure of the application's own address keep the engine's handling (its error page
// lets the person retry the application). Pure.
LoadFailureDecision decide_load_failure(const LoadFailure& failure,
                                        const NavigationContext& context);

// What the adapter hands the effects of a decision to.
struct NavigationEffects {
    Opener* opener = nullptr; // none: nothing opens outside
    PingTargets pings;
    LogSink log;
};

// Carries out everything of a decision but the verdict itself (which the adapter gives the
// web view): the log line, the link opened outside, the ping. Main thread.
void carry_out(const NavigationDecision& decision, const NavigationEffects& effects);
void carry_out(const ResponseDecision& decision, const NavigationEffects& effects);
void carry_out(const LoadFailureDecision& decision, const NavigationEffects& effects);

// "navigation: a corvantile:// ping from a subframe refused (T-3613)"
inline constexpr std::string_view kSubframePingRefusedLine =
    "navigation: a corvantile:// ping from a subframe refused (T-3613)";

// "navigation: subframe on <host> allowed (T-1256)", "?" for a URL without a host.
std::string subframe_allowed_line(std::string_view host);

} // namespace corvantile
