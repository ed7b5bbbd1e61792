/*
 * Works out which address the system opener gets for a link, then tries it. Spotify links are
 * recognised by shape, kind and id and rebuilt as an application address with a web fallback;
 * other links pass only by scheme. A plan without an address opens nothing.
 */
#include "navigation/open_outside.hpp"

#include <array>
#include <vector>

namespace corvantile {

namespace {

bool is_spotify_kind(std::string_view kind) {
    static constexpr std::array<std::string_view, 6> kKinds = {"track",    "album",   "artist",
                                                               "playlist", "episode", "show"};
    for (auto k : kKinds)
        if (k == kind)
            return true;
    return false;
}

// Both length bounds are included. Only ASCII letters and digits pass, so an accepted id goes into
// the rebuilt addresses without escaping.
bool is_spotify_id(std::string_view id) {
    if (id.size() < 16 || id.size() > 32)
        return false;
    for (char c : id) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

std::optional<SpotifyLink> candidate(const Url& url) {
    if (url.scheme() == "spotify") {
        // spotify:track:abc carries "track:abc" as its path; a third part disqualifies it.
        std::vector<std::string_view> parts;
        std::string_view rest = url.path();
        // Cuts off at most two parts, then the remainder is added: "track:abc" gives 2 and passes,
        // "track" gives 1, and "track:abc:x" gives 3.
        while (parts.size() < 2) {
            auto colon = rest.find(':');
            if (colon == std::string_view::npos)
                break;
            parts.push_back(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
        parts.push_back(rest);
        if (parts.size() != 2)
            return std::nullopt;
        return SpotifyLink{std::string(parts[0]), std::string(parts[1])};
    }
    if (url.scheme() == "https" && url.host() == kSpotifyWebPlayerHost) {
        std::vector<std::string_view> segments;
        std::string_view path = url.path();
        size_t pos = 0;
        while (pos <= path.size()) {
            size_t slash = path.find('/', pos);
            if (slash == std::string_view::npos)
                slash = path.size();
            // Empty segments are skipped, so leading, doubled and trailing slashes do not count.
            if (slash > pos)
                segments.push_back(path.substr(pos, slash - pos));
            pos = slash + 1;
        }
        size_t first = 0;
        if (!segments.empty() && segments[0].starts_with("intl-"))
            first = 1;
        // `first` is 1 only when a segment exists, so the subtraction cannot wrap.
        // "/intl-de/track/abc" gives 3 - 1 = 2 and passes; "/track" gives 1 and does not.
        if (segments.size() - first != 2)
            return std::nullopt;
        return SpotifyLink{std::string(segments[first]), std::string(segments[first + 1])};
    }
    return std::nullopt;
}

} // namespace

// candidate settles only the shape; the kind and id are checked here, alike for both link forms.
std::optional<SpotifyLink> spotify_link(const Url& url) {
    auto link = candidate(url);
    if (!link || !is_spotify_kind(link->kind) || !is_spotify_id(link->id))
        return std::nullopt;
    return link;
}

OutsidePlan plan_open_outside(const Url& url) {
    if (auto link = spotify_link(url)) {
        // Both addresses are rebuilt from kind and id: the link's query and fragment stay behind.
        return OutsidePlan{"spotify:" + link->kind + ":" + link->id,
                           "https://" + std::string(kSpotifyWebPlayerHost) + "/" + link->kind +
                               "/" + link->id};
    }
    const auto& scheme = url.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "mailto")
        return OutsidePlan{url.to_string(), std::nullopt};
    return OutsidePlan{};
}

void open_outside(const Url& url, Opener& opener, const LogSink& log) {
    const OutsidePlan plan = plan_open_outside(url);
    if (!plan.address)
        return;
    // Only Spotify plans carry a fallback, so a web or mail address that fails to open ends here
    // without a log line.
    if (opener.open_uri(*plan.address) || !plan.fallback)
        return;
    log(kSpotifyFallbackLine);
    (void)opener.open_uri(*plan.fallback);
}

// Parsing alone decides here; which schemes really open is left to plan_open_outside.
std::optional<Url> new_window_opens_outside(std::string_view uri) {
    auto parsed = Url::parse(uri);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed.value());
}

} // namespace corvantile
