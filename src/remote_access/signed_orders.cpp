/*
 * Turns an order's text into a decoded Order and decides whether that order may be acted on now.
 * decode_order proves the signature before the payload is parsed; judge_order then compares the
 * fields with this computer's record and a given time, changing neither. The sequence matters,
 * because judge_order takes the signature for granted and does not look at it. The digest and
 * clock helpers give callers the values that orders are compared with.
 */
#include "remote_access/signed_orders.hpp"

#include "base/base64.hpp"
#include "base/field_reader.hpp"
#include "base/json.hpp"
#include "config/build_settings.hpp"

#include <algorithm>
#include <chrono>
#include <sodium.h>

namespace corvantile {

namespace {

// 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with 2 bits left over.
constexpr std::size_t kOrderKeyChars = 43;
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;
constexpr std::uint64_t kMaxWindowMillis = 600'000;
constexpr std::size_t kMaxNonceBytes = 64;

// The verify call receives only a pointer to the key, so a shorter array type would make it read
// past the end.
static_assert(std::tuple_size_v<OrderKey> == crypto_sign_PUBLICKEYBYTES);

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads arriving together. It returns 1
    // when the library was already set up, hence `>= 0`.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The payload's fields: the required ones make the order malformed when missing; `fid` takes
// null; every other optional field must have its own type when present.
struct OrderFields {
    Order order;
    void read_fields(FieldReader& r) {
        // These names are the keys of the signed JSON, so changing one changes the wire format.
        r.required("v", order.v);
        r.required("k", order.k);
        r.required("sid", order.sid);
        r.required("dev", order.dev);
        r.optional("fid", order.fid);
        r.defaulted("h", order.h);
        r.required("ps", order.ps);
        r.defaulted("ss", order.ss);
        r.defaulted("t", order.t);
        // Left out, this stays false, and judge_remote_run then refuses a run that uses the
        // browser.
        r.defaulted("br", order.br);
        r.required("iat", order.iat);
        r.required("exp", order.exp);
        r.required("n", order.n);
        r.required("kind", order.kind);
        r.defaulted("from", order.from);
    }
};

// Called only once the signature has verified. Every failure gives the same sentence, whether the
// base64url, the JSON or a field was wrong.
Result<Order> parse_payload(std::string_view payload_text) {
    const auto payload = decode_base64url_strict(payload_text);
    if (!payload)
        return make_error(std::string(kOrderMalformed));
    // A view into `payload`, which has to stay alive until the parse is done.
    const std::string_view json_text(reinterpret_cast<const char*>(payload->data()),
                                     payload->size());
    auto value = parse_strict(json_text);
    if (!value || !value->is_object())
        return make_error(std::string(kOrderMalformed));
    auto fields = read_record<OrderFields>(*value, "struct Order");
    if (!fields)
        return make_error(std::string(kOrderMalformed));
    return std::move(fields->order);
}

} // namespace

std::optional<OrderKey> parse_order_key(std::string_view text) {
    if (text.size() != kOrderKeyChars)
        return std::nullopt;
    const auto bytes = decode_base64url_strict(text);
    // The size test also protects the copy below, which writes as many bytes as were decoded into
    // a fixed array.
    if (!bytes || bytes->size() != OrderKey().size())
        return std::nullopt;
    OrderKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (std::all_of(key.begin(), key.end(), [](unsigned char b) { return b == 0; }))
        return std::nullopt;
    return key;
}

const std::optional<OrderKey>& built_in_order_key() {
    static const std::optional<OrderKey> key = parse_order_key(build::kOrderPubkey);
    return key;
}

Result<Order> decode_order(std::string_view text, const OrderKey& key) {
    if (text.size() > kMaxOrderBytes)
        return make_error(std::string(kOrderTooLarge));
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos)
        return make_error(std::string(kOrderMalformed));
    const std::string_view payload = text.substr(0, dot);
    const auto signature = decode_base64url_strict(text.substr(dot + 1));
    if (!signature)
        return make_error(std::string(kOrderMalformed));
    // The signature covers the payload's characters as sent, so a second spelling of the same
    // JSON is a different, unsigned text.
    if (signature->size() != kSignatureBytes || !sodium_ready() ||
        crypto_sign_verify_detached(signature->data(),
                                    reinterpret_cast<const unsigned char*>(payload.data()),
                                    payload.size(), key.data()) != 0)
        return make_error(std::string(kOrderNotSigned));
    return parse_payload(payload);
}

bool nonce_used(std::span<const UsedNonce> used, std::string_view nonce) {
    return std::any_of(used.begin(), used.end(),
                       [nonce](const UsedNonce& entry) { return entry.nonce == nonce; });
}

Result<void> judge_order(const OrderFacts& facts, const Order& order, std::string_view purpose,
                         std::string_view session_id, std::uint64_t now) {
    if (!facts.on)
        return make_error("remote access is off on this computer");
    // The purpose is part of the signed payload, so an order for a run cannot be replayed as a
    // message, or the other way round.
    if (order.v != 1 || order.k != purpose)
        return make_error("the order is for something else");
    if (order.sid != session_id)
        return make_error("the order is for another run");
    if (order.dev != facts.device_id)
        return make_error("the order is for another computer");
    // The first test keeps the unsigned subtraction from wrapping: with iat at 2^64 - 1 and exp at
    // 5 the difference would come out as 6 and pass for a short window.
    if (order.exp < order.iat || order.exp - order.iat > kMaxWindowMillis)
        return make_error("the order's window is not one Corvantile gives");
    // With `now` at 1,000,000, an iat of 1,120,000 still passes and 1,120,001 is refused.
    if (order.iat > saturating_add(now, kOrderClockSlackMillis))
        return make_error("the order is from the future - check this computer's clock");
    // The slack is added to the expiry rather than taken from `now`, which could wrap below zero.
    // With `now` at 1,000,000, an exp of 880,000 still passes and 879,999 has expired.
    if (saturating_add(order.exp, kOrderClockSlackMillis) < now)
        return make_error("the order has expired");
    // An empty or over-long nonce is refused with the same sentence as a used one. The length
    // limit also bounds what each remembered order adds to the record.
    if (order.n.empty() || order.n.size() > kMaxNonceBytes || nonce_used(facts.used, order.n))
        return make_error("the order has already been used");
    return {};
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    [[maybe_unused]] const bool ready = sodium_ready();
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // sodium_bin2hex writes a terminating zero as well, hence the extra byte; the returned string
    // leaves it out.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::uint64_t now_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into an enormous
    // time.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

} // namespace corvantile
