#pragma once

#include "base/result.hpp"
#include "remote_access/remote_access_state.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvantile {

// Signed orders: what another of the user's devices sends with a run or a follow-up message,
// issued and signed by the service. An order on the wire is "<payload>.<signature>", both
// base64url without padding; the signature is Ed25519 over the payload text as sent.

// The service's Ed25519 public key.
using OrderKey = std::array<unsigned char, 32>;

// A key written as 43 base64url characters without padding (strict: no "=", no stray bits).
// None for any other text, and for the all-zero key, which verifies nothing honestly.
std::optional<OrderKey> parse_order_key(std::string_view text);

// The key built into the application (the build setting CORVANTILE_ORDER_PUBKEY), decoded on
// the first call and kept. Configure refuses a setting that does not parse, so none only in a
// build made around that check; every order is then refused as not signed. Any thread.
const std::optional<OrderKey>& built_in_order_key();

// The decoded payload. Keys the format does not know are ignored.
struct Order {
    std::uint32_t v = 0;
    std::string k;
    std::string sid;
    std::string dev;
    std::optional<std::string> fid;
    std::string h;
    std::string ps;
    std::string ss;
    std::string t;
    bool br = false;
    std::uint64_t iat = 0;
    std::uint64_t exp = 0;
    std::string n;
    std::string kind;
    std::string from;
};

inline constexpr std::size_t kMaxOrderBytes = 4096;
inline constexpr std::string_view kOrderTooLarge = "the order is too large";
inline constexpr std::string_view kOrderMalformed = "the order is malformed";
inline constexpr std::string_view kOrderNotSigned = "the order is not signed by Corvantile";

// The order in `text`, checked in this order: the byte length (before anything is decoded),
// exactly one ".", the signature part as strict base64url, an Ed25519 signature of exactly 64
// bytes that verifies over the payload text with `key`, and only then the payload decoded and
// parsed (one JSON object, no key twice, nothing after it, every number within its field's
// unsigned width). Text from an unknown source is never parsed as JSON. Any thread.
Result<Order> decode_order(std::string_view text, const OrderKey& key);

// Whether some entry has exactly this nonce.
bool nonce_used(std::span<const UsedNonce> used, std::string_view nonce);

// What a check needs of this computer's remote-access record.
struct OrderFacts {
    bool on = false;
    std::string_view device_id;
    std::span<const UsedNonce> used;
};

// Whether `order` may be acted on now for `purpose` ("run" or "say") and the run
// `session_id`: remote access on, the format version and purpose, the run, this computer, a
// window of at most ten minutes, not issued more than two minutes ahead of `now`, not expired
// more than two minutes before it, and a nonce of 1 to 64 bytes not yet used. The first
// failing check's sentence. Arithmetic saturates: an expiry near 2^64 is never taken as past.
// Pure.
Result<void> judge_order(const OrderFacts& facts, const Order& order, std::string_view purpose,
                         std::string_view session_id, std::uint64_t now);

// a + b, or the largest value where that would wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The two minutes of clock difference allowed between the service and this computer.
inline constexpr std::uint64_t kOrderClockSlackMillis = 120'000;

// The SHA-256 digest of the text's bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// The wall clock as whole milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_millis();

} // namespace corvantile
