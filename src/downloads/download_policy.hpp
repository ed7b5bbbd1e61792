#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Extensions, lower case and without the dot, of files that run when opened: programs,
// installers, scripts, shortcuts, configuration profiles. Searched from the start.
inline constexpr std::array<std::string_view, 67> kRunsWhenOpened = {
    "app", "command", "tool", "terminal", "pkg", "mpkg", "dmg", "scpt", "scptd", "applescript",
    "workflow", "action", "prefpane", "kext", "webloc", "inetloc", "fileloc", "mobileconfig", "sh",
    "bash", "zsh", "csh", "ksh", "fish", "py", "pl", "rb", "jar", "run", "bin", "appimage", "deb",
    "rpm", "desktop", "exe", "msi", "msix", "msp", "appx", "appxbundle", "appinstaller", "bat",
    "cmd", "com", "scr", "pif", "cpl", "ps1", "psm1", "vbs", "vbe", "js", "jse", "wsf", "wsh",
    "hta", "lnk", "url", "reg", "inf", "application", "gadget", "msc",
    // The Linux installers the list above lacks (AppImage, deb, rpm and run are in it).
    "flatpakref", "flatpakrepo", "flatpak", "snap"};

// The origin of an address as text: "scheme://host[:port]" with the port only when it is not
// the scheme's default, or "null" for an opaque origin (a data address, an address that does
// not parse). A blob address takes the origin of the address inside it.
std::string download_origin(std::string_view url);

// Whether two origin texts are the same origin. An opaque origin ("null") is the same as no
// other, itself included.
bool same_origin(std::string_view a, std::string_view b);

// The extension of a file name (the part of a path after its last "/"): the text after the
// last dot; none without a dot or for a name that starts with its only dot; empty for a
// name that ends in a dot.
std::optional<std::string> file_extension(std::string_view path);

// Whether a file at `path` runs when opened: its extension, valid UTF-8 with its ASCII letters
// lower-cased, is in kRunsWhenOpened.
bool runs_when_opened(std::string_view path);

// What to do with a download the web view asks about.
struct DownloadVerdict {
    bool allow = false;
    std::string log_line;
    std::string origin; // of the download's address
};

// The verdict on a download of `url`, answered from `response_url` (after redirects; empty
// when unknown), to be saved at `destination`. A file that runs when opened is let through
// only when both addresses are on `app_origin`: an open redirect on the application's site
// does not make another site's program its own.
DownloadVerdict decide_download(std::string_view url, std::string_view response_url,
                                std::string_view destination, std::string_view app_origin);

// The origin a saved file is marked with: the download's origin when it is at least four bytes
// long, begins with "http" and is an address; none otherwise.
std::optional<std::string> marked_origin(std::string_view origin);

} // namespace corvantile
