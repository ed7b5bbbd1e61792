/*
 * Decides from text alone whether a download may be saved. decide_download looks at the
 * destination's extension first; only a file that runs when opened has its addresses compared with
 * the application's origin, and other files are allowed. Origins travel as text in which "null"
 * means opaque, so they must be compared through same_origin, not a plain ==.
 */
#include "downloads/download_policy.hpp"

#include "base/url.hpp"
#include "base/utf8.hpp"

#include <algorithm>

namespace corvantile {

std::string download_origin(std::string_view url) {
    auto parsed = Url::parse(url);
    if (!parsed)
        return "null";
    if (parsed->scheme() == "blob") {
        // The address inside a blob address names the document that made it; only a web
        // document's origin carries over.
        auto inner = Url::parse(parsed->path());
        // A blob nested in a blob, or one made by a data document, therefore counts as opaque.
        if (!inner || (inner->scheme() != "http" && inner->scheme() != "https"))
            return "null";
        return inner->origin();
    }
    return parsed->origin();
}

bool same_origin(std::string_view a, std::string_view b) {
    return a == b && a != "null";
}

std::optional<std::string> file_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // "a.tar.gz" gives "gz", ".profile" gives none, and "setup." gives an empty text.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return std::string(name.substr(dot + 1));
}

bool runs_when_opened(std::string_view path) {
    auto extension = file_extension(path);
    if (!extension || !utf8::is_valid(*extension))
        return false;
    for (char& c : *extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return std::find(kRunsWhenOpened.begin(), kRunsWhenOpened.end(), *extension) !=
           kRunsWhenOpened.end();
}

DownloadVerdict decide_download(std::string_view url, std::string_view response_url,
                                std::string_view destination, std::string_view app_origin) {
    DownloadVerdict verdict;
    verdict.origin = download_origin(url);
    if (runs_when_opened(destination)) {
        std::string foreign;
        // The requested address is tested first, so the log names it when both are foreign. With
        // no response address, it decides alone.
        if (!same_origin(verdict.origin, app_origin))
            foreign = verdict.origin;
        else if (!response_url.empty() && !same_origin(download_origin(response_url), app_origin))
            foreign = download_origin(response_url);
        if (!foreign.empty()) {
            verdict.log_line = "download: refused a file that runs when opened, from " + foreign +
                               " (P-1188 DESKTOP-5)";
            // The refusal rests on allow starting out false.
            return verdict;
        }
    }
    auto parsed = Url::parse(url);
    const std::string scheme = parsed ? parsed->scheme() : std::string();
    verdict.allow = true;
    verdict.log_line =
        "download: saving " + scheme + " to " + utf8::lossy(destination) + " (T-2313)";
    return verdict;
}

std::optional<std::string> marked_origin(std::string_view origin) {
    // An opaque origin's "null" fails the prefix test, so its file is marked without an origin.
    if (origin.size() < 4 || origin.substr(0, 4) != "http" || !Url::parse(origin))
        return std::nullopt;
    return std::string(origin);
}

} // namespace corvantile
