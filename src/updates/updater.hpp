#pragma once

#include "base/result.hpp"
#include "platform/https_client.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"

#include <optional>
#include <string>

namespace corvantile {

// Caps on what the update host may send.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{512} << 20;

// One update host, one key, one installation: checks the manifest, and downloads, verifies
// and installs what it offers. Any thread; the caller keeps installs to one at a time.
class Updater {
public:
    Updater(HttpsClient& client, std::string endpoint, MinisignPublicKey key,
            ReleaseVersion running, InstallLayout layout);

    // The manifest when it offers a version newer than the running one; none when it offers
    // the same or an older one. An error when it cannot be fetched or read.
    Result<std::optional<Manifest>> check() const;

    // Downloads the archive the manifest names, checks its signature (with a trusted comment
    // naming this product, the manifest's version and this platform) and installs it. Returns
    // the new executable's path; nothing is installed on any error.
    Result<std::string> download_and_install(const Manifest& manifest) const;

private:
    HttpsClient& m_client;
    std::string m_endpoint;
    MinisignPublicKey m_key;
    ReleaseVersion m_running;
    InstallLayout m_layout;
};

} // namespace corvantile
