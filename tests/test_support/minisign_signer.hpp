#pragma once

#include <array>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvantile::test_support {

// A minisign key pair of a test's own, and signatures in minisign's file format made with it.
// The bytes are laid out as minisign lays them out: the committed fixture signed by the real
// minisign program shows that the reader agrees with both.
class MinisignSigner {
public:
    explicit MinisignSigner(std::string_view key_id = "testkey!") {
        if (sodium_init() < 0 || key_id.size() != 8)
            throw std::runtime_error("MinisignSigner: bad start");
        crypto_sign_keypair(m_public.data(), m_secret.data());
        m_key_id = std::string(key_id);
    }

    // The public key file's text.
    std::string public_key_file() const {
        return "untrusted comment: minisign public key\n" +
               base64("Ed" + m_key_id + bytes(m_public.data(), m_public.size())) + "\n";
    }
    // Base64 of the public key file, as the build setting holds it.
    std::string public_key_setting() const { return base64(public_key_file()); }

    struct Options {
        std::string algorithm = "ED";
        std::string key_id;         // empty: the signer's own
        std::string signed_comment; // empty: the trusted comment itself

        static Options with_algorithm(std::string algorithm) {
            Options o;
            o.algorithm = std::move(algorithm);
            return o;
        }
        static Options with_key_id(std::string key_id) {
            Options o;
            o.key_id = std::move(key_id);
            return o;
        }
        static Options signing_comment(std::string comment) {
            Options o;
            o.signed_comment = std::move(comment);
            return o;
        }
    };

    // A signature file of `data` with the trusted comment `comment`. `options` change what is
    // written against what is signed, so that a test can make each kind of bad file.
    std::string sign(std::string_view data, std::string_view comment) const {
        return sign(data, comment, Options());
    }
    std::string sign(std::string_view data, std::string_view comment,
                     const Options& options) const {
        std::string message;
        if (options.algorithm == "ED") {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message = bytes(hash.data(), hash.size());
        } else {
            message = std::string(data);
        }
        const std::string signature = detached(message);
        const std::string key_id = options.key_id.empty() ? m_key_id : options.key_id;
        const std::string signed_comment =
            options.signed_comment.empty() ? std::string(comment) : options.signed_comment;
        const std::string global = detached(signature + signed_comment);
        return "untrusted comment: signature from a test key\n" +
               base64(options.algorithm + key_id + signature) +
               "\ntrusted comment: " + std::string(comment) + "\n" + base64(global) + "\n";
    }

    static std::string base64(std::string_view data) {
        std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
        sodium_bin2base64(out.data(), out.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);
        return out;
    }

private:
    static std::string bytes(const unsigned char* data, std::size_t size) {
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    std::string detached(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             m_secret.data());
        return bytes(signature.data(), signature.size());
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
    std::string m_key_id;
};

} // namespace corvantile::test_support
