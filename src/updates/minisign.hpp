#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// A minisign public key: Ed25519, named by an 8-byte key id that every signature repeats.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the key file's text ("untrusted comment: ...", then the base64
// line), as base64 of that text (the form the build setting holds), or as the bare base64
// line. Base64 is read strictly: no white space, no missing padding.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// One minisign signature file: "untrusted comment: ...", the base64 signature line,
// "trusted comment: ...", the base64 global signature, each ending in a line feed (the last
// one may be missing).
struct MinisignSignature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `data` against a signature file and returns its trusted comment. Only the prehashed
// algorithm ("ED": Ed25519 over the BLAKE2b-512 hash of the data) is accepted; the legacy one
// signs the whole data unhashed and is refused, as is a key id other than the key's. The
// global signature (over the signature and the trusted comment) must hold too, so a trusted
// comment cannot be changed without the key. Any thread.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature_file,
                                    const MinisignPublicKey& key);

// Strict base64 (the original alphabet, padded, nothing else); none on anything else.
std::optional<std::string> decode_base64_strict(std::string_view text);

} // namespace corvantile
