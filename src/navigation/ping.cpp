/*
 * Turns a ping URL into a typed Ping and then acts on it, as two separate steps. parse_ping picks
 * a branch by host and leaves the path or query to a helper; carry_out_ping dispatches on the
 * variant that comes out. Parsing touches no target, so a ping that does not parse changes nothing
 * on the desktop. ping_accepted is a separate gate on the sending page, which neither step calls,
 * so the caller has to ask it first.
 */
#include "navigation/ping.hpp"

#include "base/utf8.hpp"
#include "navigation/theme.hpp"

#include <atomic>
#include <charconv>

namespace corvantile {

namespace {

// Plus signs become spaces before percent-decoding, so an escaped plus survives: "a+b%2Bc" gives
// "a b+c". In the other order both would end up as spaces. The UTF-8 repair comes last because bad
// bytes may only appear once the escapes are decoded.
std::string form_decode(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '+')
            c = ' ';
    return utf8::lossy(percent_decode(spaced));
}

std::optional<Ping> notify_ping(const Url& url, const AppPathCheck& is_app_path) {
    NotifyPing ping;
    // Pairs apply in order, so a repeated title or body keeps its last value, even an empty one. A
    // url that fails the check is skipped without refusing the ping: the notification is still
    // posted.
    for (auto& [key, value] : parse_form_pairs(url.query())) {
        if (key == "title")
            ping.title = std::move(value);
        else if (key == "body")
            ping.body = std::move(value);
        else if (key == "url" && is_app_path && is_app_path(value))
            ping.destination = std::move(value);
    }
    // Tested after the loop because the title may stand anywhere in the query; "title=A&title="
    // ends up empty and gives none.
    if (ping.title.empty())
        return std::nullopt;
    return ping;
}

std::optional<Ping> theme_ping(const Url& url) {
    ThemePing ping;
    if (url.path() == "/dark")
        ping.dark = true;
    else if (url.path() != "/light")
        return std::nullopt;
    for (const auto& [key, value] : parse_form_pairs(url.query()))
        if (key == "follow" && value == "system")
            ping.follow_system = true;
    return ping;
}

} // namespace

// Splitting happens on the raw text and decoding on each part afterwards, so an escaped "%26" or
// "%3D" stays data. For example "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, "x=y"), in that
// order, with duplicates kept.
std::vector<std::pair<std::string, std::string>>
parse_form_pairs(const std::optional<std::string>& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!query)
        return pairs;
    std::string_view rest = *query;
    while (true) {
        const size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            // Without a "=", eq is npos and substr takes the whole piece as the key.
            std::string_view key = piece.substr(0, eq);
            std::string_view value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(form_decode(key), form_decode(value));
        }
        if (amp == std::string_view::npos)
            break;
        // After a trailing "&" the rest is empty, which yields one last empty piece that is
        // skipped before the loop ends.
        rest.remove_prefix(amp + 1);
    }
    return pairs;
}

std::optional<std::int64_t> parse_badge_value(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    bool negative = false;
    if (!path.empty() && (path.front() == '+' || path.front() == '-')) {
        negative = path.front() == '-';
        path.remove_prefix(1);
    }
    if (path.empty())
        return std::nullopt;
    // The sign is already gone, so only digits may remain. Without this loop "/+-5" would lose its
    // plus and then parse as -5.
    for (char c : path)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Parsed with its sign so that the most negative 64-bit value still fits.
    std::string text = negative ? "-" + std::string(path) : std::string(path);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number outside 64 bits is refused, not clamped: "/9223372036854775808" gives none, while
    // "/-9223372036854775808" still parses.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> badge_count_for(std::int64_t value) {
    if (value < 1)
        return std::nullopt;
    return value > 999 ? 999 : value;
}

std::optional<Ping> parse_ping(const Url& url, const AppPathCheck& is_app_path) {
    const std::string& host = url.host();
    if (host == "update")
        return UpdatePing{};
    if (host == "now-playing")
        return NowPlayingPing{url.path() == "/start"};
    if (host == "notify")
        return notify_ping(url, is_app_path);
    if (host == "badge") {
        auto value = parse_badge_value(url.path());
        if (!value)
            return std::nullopt;
        // An absent count inside the ping differs from no ping at all: "/0" gives a BadgePing that
        // clears the badge, while "/abc" was refused above and leaves it alone.
        return BadgePing{badge_count_for(*value)};
    }
    if (host == "theme")
        return theme_ping(url);
    if (host == "window") {
        auto action = window_action_from_path(url.path());
        if (!action)
            return std::nullopt;
        return WindowPing{*action};
    }
    return std::nullopt;
}

bool ping_accepted(const std::optional<std::string>& current_page, std::string_view app_origin) {
    if (!current_page)
        return false;
    auto page = Url::parse(*current_page);
    if (!page || page->host().empty())
        return false;
    // Origins are compared as text, so app_origin must be written the way Url::origin() writes it.
    return page->origin() == app_origin;
}

void carry_out_ping(const Ping& ping, const PingTargets& targets) {
    // Wraps the sink so that an empty one is skipped. window_control calls its sink without a
    // check, so it is given this wrapper and not targets.log.
    auto log = [&](std::string_view line) {
        if (targets.log)
            targets.log(line);
    };
    if (std::holds_alternative<UpdatePing>(ping)) {
        if (targets.install_update)
            targets.install_update();
    } else if (auto* now_playing = std::get_if<NowPlayingPing>(&ping)) {
        if (targets.now_playing)
            targets.now_playing->set_now_playing_enabled(now_playing->enabled);
    } else if (auto* notify = std::get_if<NotifyPing>(&ping)) {
        if (targets.post_notification)
            targets.post_notification(*notify);
    } else if (auto* badge = std::get_if<BadgePing>(&ping)) {
        if (!targets.badge)
            return;
        auto outcome = targets.badge->set_count(badge->count);
        if (!outcome)
            log("badge " + std::to_string(badge->count.value_or(0)) +
                " failed: " + outcome.error());
    } else if (auto* theme = std::get_if<ThemePing>(&ping)) {
        if (targets.theme)
            targets.theme->apply_theme(theme_settings(theme->dark, theme->follow_system));
    } else if (auto* window = std::get_if<WindowPing>(&ping)) {
        if (targets.window)
            window_control(window->action, *targets.window, log);
    }
}

} // namespace corvantile
