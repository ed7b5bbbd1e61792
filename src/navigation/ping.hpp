#pragma once

#include "base/log.hpp"
#include "base/url.hpp"
#include "navigation/window_control.hpp"
#include "now_playing/now_playing.hpp"
#include "platform/badge.hpp"
#include "platform/theme_control.hpp"
#include "platform/window_control.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvantile {

// A corvantile://<host>/... navigation is a ping: a one-way message from the page to the
// desktop. It is never a real navigation: it is acted on (or not) and always cancelled.
inline constexpr std::string_view kPingScheme = "corvantile";

// corvantile://update: start the update install.
struct UpdatePing {
    friend bool operator==(const UpdatePing&, const UpdatePing&) = default;
};
// corvantile://now-playing/start turns publishing on; any other path turns it off.
struct NowPlayingPing {
    bool enabled = false;
    friend bool operator==(const NowPlayingPing&, const NowPlayingPing&) = default;
};
// corvantile://notify?title=..&body=..&url=..: a local notification; `destination` is empty
// when no url was given or none was accepted.
struct NotifyPing {
    std::string title;
    std::string body;
    std::string destination;
    friend bool operator==(const NotifyPing&, const NotifyPing&) = default;
};
// corvantile://badge/<signed integer>: the number to show (at most 999), or none to clear.
struct BadgePing {
    std::optional<std::int64_t> count;
    friend bool operator==(const BadgePing&, const BadgePing&) = default;
};
// corvantile://theme/dark or /light, optionally ?follow=system.
struct ThemePing {
    bool dark = false;
    bool follow_system = false;
    friend bool operator==(const ThemePing&, const ThemePing&) = default;
};
// corvantile://window/close, /minimize, /maximize.
struct WindowPing {
    WindowAction action = WindowAction::close;
    friend bool operator==(const WindowPing&, const WindowPing&) = default;
};

using Ping = std::variant<UpdatePing, NowPlayingPing, NotifyPing, BadgePing, ThemePing, WindowPing>;

// Whether a notification destination is a path on the application's origin (the
// notifications area owns the rule). An empty function accepts nothing.
using AppPathCheck = std::function<bool(std::string_view)>;

// Reads a ping. None when the host is not one of the six (compared exactly, so "Update" is
// none) or the arguments ask for nothing: a badge path that is not a signed integer, a theme
// path other than /dark and /light, a window path other than the three, a notification
// without a title. The caller has already checked the URL's scheme.
std::optional<Ping> parse_ping(const Url& url, const AppPathCheck& is_app_path);

// Pings are honoured only while the page that sends them is on the application's exact origin
// (scheme, host and port). `current_page` is the main web view's address when the ping
// arrives; none when there is no main window or it cannot be had.
bool ping_accepted(const std::optional<std::string>& current_page, std::string_view app_origin);

// The badge path: every leading "/" dropped, then an optional "+" or "-" and one or more ASCII
// digits, within 64 bits. None otherwise.
std::optional<std::int64_t> parse_badge_value(std::string_view path);

// Below 1 clears (none); above 999 shows 999.
std::optional<std::int64_t> badge_count_for(std::int64_t value);

// application/x-www-form-urlencoded pairs: "&"-separated, split at the first "=", "+" as a
// space, percent-decoded, bytes that are not UTF-8 replaced. No query is no pairs.
std::vector<std::pair<std::string, std::string>>
parse_form_pairs(const std::optional<std::string>& query);

// What a ping acts on. A target that is missing (no main window, a subsystem not there) makes
// its ping do nothing.
struct PingTargets {
    Badge* badge = nullptr;
    ThemeControl* theme = nullptr;
    WindowControl* window = nullptr;
    // The switch the now-playing poller reads.
    NowPlaying* now_playing = nullptr;
    // Starts the update install task; not awaited, its outcome not reported here.
    std::function<void()> install_update;
    // Posts a local notification with no picture.
    std::function<void(const NotifyPing&)> post_notification;
    LogSink log;
};

// Carries out an accepted ping. A badge failure logs "badge <count> failed: <error>" with the
// count asked for (0 for a clear). Main thread.
void carry_out_ping(const Ping& ping, const PingTargets& targets);

} // namespace corvantile
