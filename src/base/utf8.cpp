/*
 * Checks, repairs, measures, cuts and decodes UTF-8 held in byte strings. is_valid and lossy step
 * through the text with sequence_length, which applies the full rules for well-formed sequences.
 * The counting and cutting functions look only at the top two bits, where 10 marks a continuation
 * byte, and so rely on valid input. trim combines both ideas, finding a character's start by those
 * bits and reading it with decode_at.
 */
#include "base/utf8.hpp"

namespace corvantile::utf8 {

namespace {
// Length of the well-formed sequence starting at `pos`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    const std::size_t left = s.size() - pos;
    if (b0 < 0x80)
        return 1;
    auto cont = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which need one
    // byte.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return left >= 2 && cont(pos + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3)
            return 0;
        const unsigned char b1 = byte(pos + 1);
        // A smaller second byte would be an overlong form: E0 80 AF would decode to U+002F.
        if (b0 == 0xE0 && (b1 < 0xA0 || b1 > 0xBF))
            return 0;
        if (b0 == 0xED && (b1 < 0x80 || b1 > 0x9F)) // surrogates
            return 0;
        return cont(pos + 1) && cont(pos + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4)
            return 0;
        const unsigned char b1 = byte(pos + 1);
        // Below 0x90 the value would fit in three bytes; after 0xF4, a second byte above 0x8F
        // would pass U+10FFFF.
        if (b0 == 0xF0 && (b1 < 0x90 || b1 > 0xBF))
            return 0;
        if (b0 == 0xF4 && (b1 < 0x80 || b1 > 0x8F))
            return 0;
        return cont(pos + 1) && cont(pos + 2) && cont(pos + 3) ? 4 : 0;
    }
    return 0;
}
} // namespace

bool is_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = sequence_length(text, pos);
        if (n == 0)
            return false;
        pos += n;
    }
    return true;
}

namespace {
// Length of the maximal prefix of a well-formed sequence at `pos` (at least 1): the bytes one
// U+FFFD replaces, as Unicode recommends.
std::size_t maximal_subpart(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    // `lo` and `hi` bound the second byte and repeat the limits of sequence_length; change both
    // together. With E2 82 41 the result is 2, so one replacement covers E2 82 and the 'A'
    // survives. With E0 80 the second byte is out of range, so the result is 1 and 80 gets its own
    // replacement.
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t need;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t n = 1;
    if (pos + n < s.size() && byte(pos + n) >= lo && byte(pos + n) <= hi) {
        ++n;
        while (n < need && pos + n < s.size() && (byte(pos + n) & 0xC0) == 0x80)
            ++n;
    }
    return n;
}
} // namespace

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = sequence_length(text, pos);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // At least one byte is skipped, so the loop always moves on.
            pos += maximal_subpart(text, pos);
            continue;
        }
        out.append(text.substr(pos, n));
        pos += n;
    }
    return out;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    std::size_t end = max_bytes;
    // text[end] is the first byte left out; if it continues a character, that character is dropped
    // whole. For "aé" (61 C3 A9) and a limit of 2, `end` moves from 2 to 1 and "a" remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    // Each round takes one lead byte and the continuation bytes behind it.
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            ++pos;
    }
    return text.substr(0, pos);
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `pos` must be inside the text. The lead byte alone picks the length, and continuation bytes are
// not verified. When the text ends too early, the result is U+FFFD and `pos` moves to the end.
char32_t decode_at(std::string_view text, std::size_t& pos) {
    const unsigned char b0 = static_cast<unsigned char>(text[pos]);
    auto cont = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]) & 0x3F);
    };
    char32_t c;
    if (b0 < 0x80) {
        c = b0;
        pos += 1;
    } else if (b0 < 0xE0 && pos + 1 < text.size()) {
        c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
        pos += 2;
    } else if (b0 < 0xF0 && pos + 2 < text.size()) {
        c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        pos += 3;
    } else if (pos + 3 < text.size()) {
        c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        pos += 4;
    } else {
        c = 0xFFFD;
        pos = text.size();
    }
    return c;
}

// Expects a Unicode scalar value. Each continuation byte carries six bits, the highest first:
// U+20AC becomes E2 82 AC.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_at(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back to the character's first byte, never past `begin`, so that decode_at can read
        // it forwards; U+3000, for one, takes three bytes.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t probe = start;
        if (!is_white_space(decode_at(text, probe)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string escape_controls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace corvantile::utf8
