#pragma once

#include "remote_access/signed_orders.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvantile::test_support {

// Base64url without padding, as orders are written.
inline std::string base64url(std::string_view bytes) {
    std::string out(
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

// Signs orders the way the service does, with a key of the tests' own. The default seed is
// committed, so its public half is known to the build (CORVANTILE_TEST_ORDER_PUBKEY), which a
// release configuration refuses; another seed makes "another key".
class OrderSigner {
public:
    explicit OrderSigner(std::string_view seed = "corvantile order test key seed 1") {
        if (sodium_init() < 0 || seed.size() != crypto_sign_SEEDBYTES)
            throw std::runtime_error("OrderSigner: bad start");
        crypto_sign_seed_keypair(m_public.data(), m_secret.data(),
                                 reinterpret_cast<const unsigned char*>(seed.data()));
    }

    OrderKey key() const { return m_public; }
    std::string key_text() const {
        return base64url(
            std::string_view(reinterpret_cast<const char*>(m_public.data()), m_public.size()));
    }

    // The raw signature of `message`.
    std::string signature(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             m_secret.data());
        return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
    }

    // "<payload>.<signature>" for an already encoded payload part.
    std::string sign_part(const std::string& payload_part) const {
        return payload_part + "." + base64url(signature(payload_part));
    }
    // An order for the JSON text `payload`, exactly as written.
    std::string sign_text(std::string_view payload) const { return sign_part(base64url(payload)); }
    std::string sign(const nlohmann::json& payload) const { return sign_text(payload.dump()); }

private:
    OrderKey m_public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
};

// The payload of an order that passes every check against `device_id` at `now` for purpose
// `k` and run `sid`; tests change one field at a time.
inline nlohmann::json order_payload(std::string_view k, std::string_view sid,
                                    std::string_view device_id, std::uint64_t now,
                                    std::string_view nonce) {
    return nlohmann::json{{"v", 1},
                          {"k", k},
                          {"sid", sid},
                          {"dev", device_id},
                          {"h", "claude"},
                          {"ps", sha256_hex("hello")},
                          {"ss", sha256_hex("")},
                          {"t", "Fix the build"},
                          {"br", false},
                          {"iat", now},
                          {"exp", now + 60'000},
                          {"n", nonce},
                          {"kind", "task"},
                          {"from", "Pixel"}};
}

} // namespace corvantile::test_support
