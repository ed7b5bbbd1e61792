/*
 * Turns bytes into hex text, draws random hex from the kernel and compares secrets without an
 * early exit at the first difference.
 */
#include "base/secrets.hpp"

#include <cerrno>
#include <sodium.h>
#include <sys/random.h>

namespace corvantile {

std::string hex_digits(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 15]);
    }
    return hex;
}

Result<std::string> random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may deliver fewer bytes than asked, so each round requests only the rest,
        // behind what has arrived.
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return make_error("the system's random source failed");
        got += std::size_t(n);
    }
    return hex_digits(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

bool same_secret(std::string_view a, std::string_view b) {
    // sodium_memcmp takes one length for both sides, so unequal sizes must be ruled out first.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace corvantile
