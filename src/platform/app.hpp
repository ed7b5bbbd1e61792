#pragma once

// The application framework as the system code sees it: one application with single-instance
// launching, windows holding one web view each, the page bridge and the event loop, and the
// facilities the application hands out (see README.md). Plain C++; src/platform/gtk
// implements it on GTK 3 and WebKitGTK 4.1.

#include "base/result.hpp"
#include "platform/app_icon.hpp"
#include "platform/app_menu.hpp"
#include "platform/audio_out.hpp"
#include "platform/badge.hpp"
#include "platform/dialogs.hpp"
#include "platform/download_files.hpp"
#include "platform/media_players.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/page_call.hpp"
#include "platform/theme_control.hpp"
#include "platform/web_inspector.hpp"
#include "platform/website_data.hpp"
#include "platform/window_control.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile::platform {

// Application events, as the event loop delivers them.
enum class AppEventKind {
    Ready,         // once, right after the set-up hook succeeded
    ExitRequested, // the application was asked to quit (the exit goes ahead)
    Exit,          // the event loop ended
    Reopen,        // the application was activated again while running (launcher click)
};

struct AppEvent {
    AppEventKind kind;
    bool has_visible_windows = false; // Reopen only
};

// Events of one window.
enum class WindowEventKind {
    Resized,
    Moved,
    CloseRequested, // the window stays: whoever handles it decides (the shell hides it)
    Destroyed,
    FocusGained,
    FocusLost,
};

// What the web view knows about the frame of a navigation. WebKitGTK 4.1 cannot tell a
// subframe from the main frame at navigation time without disturbing the page, so its
// adapter says Unknown.
enum class FrameKind { Main, Sub, Unknown };

struct NavigationRequest {
    std::string url;
    FrameKind frame = FrameKind::Unknown;
    // A link with target=_blank or a form aimed at a new window.
    bool new_window = false;
};

enum class NavigationVerdict { Allow, Cancel };

// The response to a frame's main resource, where WebKitGTK does know the frame.
struct ResponseRequest {
    std::string url; // the address that answered, after any redirect
    bool main_frame = false;
};

// A request of the top-level document as the engine starts it: the first request of its
// main resource, then each redirect. The frame is known here and nothing of the answer has
// reached the page; the navigation itself was allowed earlier without knowing the frame.
struct TopRequest {
    std::string url; // the address about to be asked for
};

// A top-level load that ended without a document of its own.
struct TopLoadFailure {
    std::string url; // the address that failed
    // Cancelled or interrupted by a policy decision rather than failed.
    bool interrupted = false;
    // The load was stopped at one of its requests (the top_request hook said Cancel).
    bool stopped = false;
};

// A click on a link of the top page to another site that the page did not prevent: the
// bridge's isolated script held it back before any navigation started and hands it over.
struct LinkClick {
    std::string url;
};

// window.open or a link aimed at a new window. There is only one window: the request is
// always refused inside the application, after the hook had its say.
struct NewWindowRequest {
    std::string url;
};

struct DownloadEvent {
    enum class Kind { Started, Finished };
    Kind kind;
    std::string url;
    // Started: the proposed destination (the hook may change it). Finished: the final path.
    std::string destination;
    bool success = false; // Finished only
    // The download this event belongs to: the same for its Started and Finished, never the
    // same for two downloads of one launch (two downloads of one address included).
    std::uint64_t id = 0;
    // Started: the address that answered, after any redirect (empty when unknown).
    std::string response_url;
};

// One top-level document of the web view. Started is the committed load and Finished the end
// of a load that committed: a provisional load that never commits (a download, a ping, a
// failed load) reports nothing.
struct PageLoadEvent {
    enum class Kind { Started, Finished };
    Kind kind;
    std::string url;
};

// Why the web view's web process ended; the page it showed is gone (the view stays blank until
// something loads).
enum class WebProcessEnd {
    Crashed,
    ExceededMemoryLimit,
    TerminatedByApi,
};

// The decisions the system plugs into a web view. An empty hook keeps the framework's
// default (allow everything, ignore the rest). Every hook is called on the main thread.
struct WebViewHooks {
    std::function<NavigationVerdict(const NavigationRequest&)> navigation;
    // Cancel stops the response; Allow goes on with the framework's own response rules.
    std::function<NavigationVerdict(const ResponseRequest&)> response;
    // Cancel stops the load before it can replace the page.
    std::function<NavigationVerdict(const TopRequest&)> top_request;
    // Cancel: no error page, the page before the load stays. Allow: the framework's own
    // handling (its error page for a real failure).
    std::function<NavigationVerdict(const TopLoadFailure&)> load_failed;
    std::function<void(const LinkClick&)> link_click;
    std::function<void(const NewWindowRequest&)> new_window;
    // Answers whether the download may go on.
    std::function<bool(DownloadEvent&)> download;
    std::function<void(const PageLoadEvent&)> page_load;
    std::function<void(WebProcessEnd)> web_process_ended;
};

// A script the web view runs at the start of every document, before the page's own scripts.
struct UserScript {
    std::string source;
    bool all_frames = false; // else the top-level document only
};

struct WindowSpec {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::string url;
    std::vector<UserScript> scripts; // run in this order, after the bridge's own scripts
    WebViewHooks hooks;
};

// Where a script evaluated for a test runs: the page's own world or the bridge's isolated one.
enum class ScriptWorld { Page, Bridge };

// One window with its web view. Every member is main thread only.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
    // Lets the next show or focus bring the window forward on behalf of another program's
    // event (a click on a notification): the token that program was given for it.
    virtual void set_activation_token(const std::string& /*token*/) {}
    virtual void toggle_maximize() = 0;
    // Starts moving the window with the pointer (a drag region of the page was pressed).
    virtual void start_drag() = 0;
    // What the window's close button does: a close request, which the event listener sees.
    virtual void request_close() = 0;

    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    // Maximized, or asked to be: the state the last maximize or unmaximize asked for until
    // the window manager has confirmed it, so that two toggles in quick succession undo each
    // other.
    virtual bool is_maximized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual void set_fullscreen(bool on) = 0;

    // The one listener of the window's events; a later call replaces it.
    virtual void set_event_listener(std::function<void(WindowEventKind)> listener) = 0;

    // Evaluates a script in the page's main world, later, as an act of the user's (what it
    // starts may need the user's activation: a navigation, a new window); nothing comes back
    // and a failure is dropped.
    virtual void evaluate_script(std::string script) = 0;
    // Hands the page state by a script in its main world, later and in the order given, with
    // no user activation; nothing comes back and a failure is dropped.
    virtual void publish_script(std::string script) = 0;
    // Evaluates a script and hands its value as JSON text (an error sentence when it threw
    // or gave nothing JSON can hold). For tests and diagnostics.
    virtual void evaluate_script(std::string script, ScriptWorld world,
                                 std::function<void(Result<std::string>)> done) = 0;

    virtual void load_url(const std::string& url) = 0;
    virtual void reload() = 0;
    virtual std::string url() const = 0;
};

// The running application, as the set-up hook and the handlers get it: its windows and its
// facilities. It does nothing itself beyond creating windows and quitting; everything else is
// a facility it hands out, each a small interface of its own that lives as long as the
// application. Main thread only.
class App {
public:
    virtual ~App() = default;
    // A destroyed window is none.
    virtual Window* window(std::string_view label) = 0;
    virtual Result<Window*> create_window(WindowSpec spec) = 0;
    // Ends the event loop (ExitRequested, then Exit).
    virtual void quit() = 0;

    // The number on the application's launcher entry.
    virtual corvantile::Badge& badge() = 0;
    // The desktop's default handler for an address (the browser, the mail program, ...).
    virtual corvantile::Opener& opener() = 0;
    // The icon of every window.
    virtual corvantile::AppIcon& icon() = 0;
    // The "View" menu in every window's title bar.
    virtual corvantile::AppMenu& menu() = 0;
    // The desktop's side of saved downloads.
    virtual corvantile::DownloadFiles& download_files() = 0;
    // What the web views keep of the sites they show.
    virtual corvantile::WebsiteData& website_data() = 0;
    // Message dialogs and the folder chooser, over the application's active window. Command
    // tasks reach them through a DialogWaiter (dialog_waiter.hpp).
    virtual corvantile::Dialogs& dialogs() = 0;
    // The stream the interface sounds play on (used from their engine thread, see AudioOut).
    virtual corvantile::AudioOut& audio_out() = 0;
    // The desktop's music players (asked from the now-playing poller's thread).
    virtual corvantile::MediaPlayers& media_players() = 0;
    // The desktop's notification service.
    virtual corvantile::Notifier& notifier() = 0;

    // The facilities of the window labelled `label`, whichever window bears the label when
    // one is used (the window may come later or be gone): its controls, its theme (which
    // follows the desktop portal's colour scheme when asked to), and whether the developer
    // tools may attach to its web view.
    virtual corvantile::WindowControl& window_control(std::string_view label) = 0;
    virtual corvantile::ThemeControl& theme(std::string_view label) = 0;
    virtual corvantile::WebInspector& web_inspector(std::string_view label) = 0;
};

// Hands a channel reference {"__channel__": <id>} found among a call's arguments to a live
// channel; none when the reference is malformed.
using ChannelOpener = std::function<std::shared_ptr<Channel>(const Json& reference)>;

// One page call as the bridge's isolated script posted it (JSON text with the invoke key, the
// calling document's address, the command and its arguments), the label of the window whose
// web view received it, and the answer to give. Main thread.
using PageCallHandler = std::function<void(std::string_view posted, std::string window_label,
                                           ChannelOpener open_channel, Responder respond)>;

// One file of the built-in local origin.
struct LocalFile {
    std::vector<unsigned char> bytes;
    std::string mime_type;
};

// The built-in local origin (the start page and its font): its scheme, and the file served
// for a request's path (none: not found). The lookup runs on the main thread.
struct LocalOrigin {
    std::string scheme;
    std::function<std::optional<LocalFile>(std::string_view request_path)> lookup;
};

struct AppSpec {
    std::string application_id;
    // Added by the bridge's isolated script to every call; never visible to the page.
    std::string invoke_key;
    PageCallHandler page_calls;
    // In the first instance, when the application is launched again (arguments, folder).
    std::function<void(App&, std::vector<std::string>, std::string)> on_second_launch;
    // Addresses the application was asked to open (deep links), in the first instance.
    std::function<void(App&, std::vector<std::string>)> on_open;
    // Runs once when the event loop is ready, before Ready. An error ends the process with
    // "Failed to setup app: <error>".
    std::function<Result<void>(App&)> setup;
    std::function<void(App&, const AppEvent&)> on_event;
    // Served before the first window loads anything; no scheme: none.
    LocalOrigin local_origin;
    // The one origin whose top-level documents may ask for the microphone and camera (the
    // person is asked once per launch); empty: none may.
    std::string media_origin;
    // Test builds only: one self-signed certificate (PEM) trusted for one host.
    std::string trusted_certificate_pem;
    std::string trusted_certificate_host;
};

class Framework {
public:
    virtual ~Framework() = default;
    // The height of the title bar laid over the page, measured on a bar built like the
    // window's; NaN when it cannot be measured (no display). Main thread.
    virtual double measure_titlebar_height() = 0;
    // First of all in a launch: claims the application's name on the session bus and, when
    // this process is the application's first instance there, starts what the page's first
    // request will wait on while the launch goes on. Main thread, once, before the rest.
    virtual void claim_early(std::string_view application_id) { (void)application_id; }
    // Runs the application until its event loop ends; the status to exit with. A second
    // instance hands its launch to the first and returns. Main thread, once per process.
    virtual int run(AppSpec spec, int argc, char** argv) = 0;
};

// The framework of this build (chosen in CMake): the GTK one, or none on a build without
// the GUI.
std::unique_ptr<Framework> make_framework();

} // namespace corvantile::platform
