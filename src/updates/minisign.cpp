/*
 * Reads minisign public keys and signature files, and checks data against them with libsodium. The
 * parsers split the text into lines, decode the base64 strictly, and check the length and the
 * two-byte algorithm tag before copying fixed fields out. verify_minisign then compares key ids,
 * checks the signature over a hash of the data, and checks a second signature over the first one
 * plus the trusted comment. The comment is returned only when both hold.
 */
#include "updates/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

namespace corvantile {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// "ED" marks a signature over a hash of the data, "Ed" one over the data itself. Public keys carry
// "Ed" too, so the same tag is required in a key and refused in a signature.
constexpr std::string_view kPrehashed = "ED";
constexpr std::string_view kLegacy = "Ed";
// Tag, key id, then the key (42 bytes) or the signature (74 bytes); the copies from offsets 2 and
// 10 rely on this order.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

bool ensure_sodium() {
    // sodium_init returns 1 when the library is already initialised, so repeated calls succeed;
    // only a negative result is a failure.
    return sodium_init() >= 0;
}

// Splits on line feeds; a final line feed ends the last line rather than starting another.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\n\n" gives two lines, "a" and an
    // empty one.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

Result<MinisignPublicKey> key_from_line(std::string_view line) {
    const auto bytes = decode_base64_strict(line);
    if (!bytes || bytes->size() != kKeyBytes)
        return make_error("minisign: the public key is not a minisign key");
    if (std::string_view(*bytes).substr(0, 2) != kLegacy)
        return make_error("minisign: the public key is not an Ed25519 key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

} // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (!ensure_sodium())
        return std::nullopt;
    // Four characters hold at most three bytes, and the extra three cover an incomplete last
    // group: 56 characters get 45 bytes of room for a 42-byte key.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, and given an end pointer the decoder succeeds even when it stops
    // early. Comparing `end` with the text's end is what refuses a trailing line feed.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    if (starts_with(text, kUntrustedPrefix)) {
        const auto lines = lines_of(text);
        if (lines.size() != 2)
            return make_error("minisign: the public key file is not two lines");
        return key_from_line(lines[1]);
    }
    // A bare key line is tried first, then base64 of a whole key file. The decoded file must start
    // with the untrusted prefix, so the call below takes the first branch and recurses no further.
    if (auto key = key_from_line(text))
        return key;
    if (const auto file = decode_base64_strict(text); file && starts_with(*file, kUntrustedPrefix))
        return parse_minisign_public_key(*file);
    return make_error("minisign: the public key is not a minisign key");
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
        !starts_with(lines[2], kTrustedPrefix))
        return make_error("minisign: not a signature file");
    const auto signature = decode_base64_strict(lines[1]);
    if (!signature || signature->size() != kSignatureBytes)
        return make_error("minisign: the signature line is malformed");
    const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm == kLegacy)
        return make_error("minisign: a signature of the whole file (legacy) is not accepted");
    if (algorithm != kPrehashed)
        return make_error("minisign: unknown signature algorithm");
    const auto global = decode_base64_strict(lines[3]);
    if (!global || global->size() != 64)
        return make_error("minisign: the global signature is malformed");

    MinisignSignature parsed;
    std::memcpy(parsed.key_id.data(), signature->data() + 2, parsed.key_id.size());
    std::memcpy(parsed.signature.data(), signature->data() + 10, parsed.signature.size());
    // Stored without its prefix, because the global signature covers only the text after it.
    parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(parsed.global_signature.data(), global->data(), parsed.global_signature.size());
    return parsed;
}

Result<std::string> verify_minisign(std::string_view data, std::string_view signature_file,
                                    const MinisignPublicKey& key) {
    if (!ensure_sodium())
        return make_error("minisign: the cryptography library could not start");
    auto signature = parse_minisign_signature(signature_file);
    if (!signature)
        return make_error(signature.error());
    if (signature->key_id != key.key_id)
        return make_error("minisign: signed with another key");

    // The hash must be the full 64 bytes and unkeyed, as minisign signs it; another length would
    // give a different digest.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    if (crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(),
                                    key.key.data()) != 0)
        return make_error("minisign: the signature does not match the data");

    // The raw 64 signature bytes come first, then the comment: a 29-character comment makes a
    // 93-byte message. This ties the comment to this very signature.
    std::string global_message(signature->signature.begin(), signature->signature.end());
    global_message += signature->trusted_comment;
    if (crypto_sign_verify_detached(signature->global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return make_error("minisign: the trusted comment is not signed");
    return std::move(signature->trusted_comment);
}

} // namespace corvantile
