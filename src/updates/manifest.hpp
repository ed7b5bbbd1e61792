#pragma once

#include "base/result.hpp"
#include "updates/release_version.hpp"

#include <string>
#include <string_view>

namespace corvantile {

// The platform key of this build in the manifest's "platforms".
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// The part of the update manifest (latest.json) this build uses:
//   {"version": "1.2.3", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// "notes" and "pub_date" are optional texts; other platforms are not looked at.
struct Manifest {
    ReleaseVersion version;
    std::string version_text;
    std::string notes;
    std::string pub_date;
    // The archive (a .tar.gz) of this platform, over https.
    std::string url;
    // Base64 of the minisign signature file of the archive.
    std::string signature;
};

// Reads a manifest strictly (one JSON object, no key twice); the error sentence names what is
// wrong. A version that is not "major.minor.patch", an archive address that is not https or a
// missing entry for this platform are errors.
Result<Manifest> parse_manifest(std::string_view text, std::string_view platform = kUpdatePlatform);

// The trusted comment an archive's signature must carry: "corvantile <version> <platform>".
// The signature covers the archive alone and the manifest is not signed, so without it an old
// signed archive could be offered under a newer version number and installed as that.
std::string update_trusted_comment(std::string_view version_text,
                                   std::string_view platform = kUpdatePlatform);

} // namespace corvantile
