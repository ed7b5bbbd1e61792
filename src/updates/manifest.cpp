/*
 * Turns the update manifest's JSON text into a Manifest for one platform, and builds the trusted
 * comment that goes with an archive's signature. parse_manifest reads the members in turn and
 * returns at the first error, so a caller gets either a filled Manifest or one sentence. Its texts
 * are read through text_member, which checks presence and type. The signature is only copied here,
 * neither decoded nor checked.
 */
#include "updates/manifest.hpp"

#include "base/json.hpp"
#include "base/url.hpp"

namespace corvantile {

namespace {

// An absent optional member gives an empty text, the same as one present but empty. A member of
// another type, null included, is an error even when optional.
Result<std::string> text_member(const Json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required)
            return make_error(std::string("manifest: missing \"") + key + "\"");
        return std::string();
    }
    if (!it->is_string())
        return make_error(std::string("manifest: \"") + key + "\" is not a text");
    return it->get<std::string>();
}

} // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
    auto parsed = parse_strict(text);
    if (!parsed)
        return make_error("manifest: " + parsed.error());
    const Json& root = *parsed;
    if (!root.is_object())
        return make_error("manifest: not an object");

    Manifest manifest;
    auto version = text_member(root, "version", true);
    if (!version)
        return make_error(version.error());
    // Parsed before the text is moved out below; the numbers and the exact spelling are both kept.
    const auto number = parse_release_version(*version);
    if (!number)
        return make_error("manifest: \"version\" is not major.minor.patch");
    manifest.version = *number;
    manifest.version_text = std::move(*version);
    auto notes = text_member(root, "notes", false);
    if (!notes)
        return make_error(notes.error());
    manifest.notes = std::move(*notes);
    auto pub_date = text_member(root, "pub_date", false);
    if (!pub_date)
        return make_error(pub_date.error());
    manifest.pub_date = std::move(*pub_date);

    const auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object())
        return make_error("manifest: \"platforms\" is not an object");
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return make_error("manifest: no entry for " + std::string(platform));
    auto url = text_member(*entry, "url", true);
    if (!url)
        return make_error(url.error());
    const auto address = Url::parse(*url);
    if (!address || address->scheme() != "https" || address->host().empty())
        return make_error("manifest: \"url\" is not an https address");
    manifest.url = std::move(*url);
    auto signature = text_member(*entry, "signature", true);
    if (!signature)
        return make_error(signature.error());
    manifest.signature = std::move(*signature);
    return manifest;
}

// Version text "1.2.3" on the default platform gives "corvantile 1.2.3 linux-x86_64".
std::string update_trusted_comment(std::string_view version_text, std::string_view platform) {
    return "corvantile " + std::string(version_text) + " " + std::string(platform);
}

} // namespace corvantile
