/*
 * Fetches the manifest and keeps it only if it is newer, then installs the archive a manifest
 * names. Each step returns at its first error, and the install comes last, so unverified bytes
 * never reach it.
 */
#include "updates/updater.hpp"

namespace corvantile {

// The client is kept by reference and must outlive this object.
Updater::Updater(HttpsClient& client, std::string endpoint, MinisignPublicKey key,
                 ReleaseVersion running, InstallLayout layout)
    : m_client(client), m_endpoint(std::move(endpoint)), m_key(key), m_running(running),
      m_layout(std::move(layout)) {}

Result<std::optional<Manifest>> Updater::check() const {
    auto text = m_client.get({m_endpoint, "application/json", kMaxManifestBytes});
    if (!text)
        return make_error(text.error());
    auto manifest = parse_manifest(*text);
    if (!manifest)
        return make_error(manifest.error());
    if (!(manifest->version > m_running))
        return std::optional<Manifest>();
    return std::optional<Manifest>(std::move(*manifest));
}

Result<std::string> Updater::download_and_install(const Manifest& manifest) const {
    // Decoded before the download, so a malformed signature costs no archive transfer.
    const auto signature = decode_base64_strict(manifest.signature);
    if (!signature)
        return make_error("update: the manifest's signature is not base64");
    auto archive = m_client.get({manifest.url, "application/octet-stream", kMaxArchiveBytes});
    if (!archive)
        return make_error(archive.error());
    auto comment = verify_minisign(*archive, *signature, m_key);
    if (!comment)
        return make_error(comment.error());
    // A valid signature does not say which release it covers: a genuine older archive offered
    // under a higher version number passes verify_minisign and is refused here.
    if (*comment != update_trusted_comment(manifest.version_text))
        return make_error("update: the signature is for \"" + *comment + "\", not \"" +
                          update_trusted_comment(manifest.version_text) + "\"");
    return install_update_archive(m_layout, manifest.version, *archive);
}

} // namespace corvantile
