#include "agent_programs/version.hpp"

#include "base/utf8.hpp"

#include <limits>

namespace corvantile {

namespace {

std::optional<std::uint32_t> parse_piece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The first word: leading Unicode white space skipped, ending at the next white space. `text`
// must be valid UTF-8.
std::string_view first_word(std::string_view text) {
    size_t pos = 0;
    size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const size_t here = pos;
        char32_t c = utf8::decode_at(text, pos);
        const bool space = utf8::is_white_space(c);
        if (start == std::string_view::npos) {
            if (!space)
                start = here;
        } else if (space) {
            return text.substr(start, here - start);
        }
    }
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

} // namespace

std::optional<Version> parse_version(std::string_view text) {
    // Probe output is decoded with replacement before it gets here, but a caller may hand
    // raw bytes: decoding them lossily keeps the word scan on character boundaries.
    const std::string owned = utf8::is_valid(text) ? std::string(text) : utf8::lossy(text);
    std::string_view word = first_word(owned);
    if (word.empty())
        return std::nullopt;
    Version version;
    std::uint32_t* slots[3] = {&version.major, &version.minor, &version.patch};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos > word.size())
            return std::nullopt;
        size_t end = word.find('.', pos);
        if (end == std::string_view::npos)
            end = word.size();
        auto piece = parse_piece(word.substr(pos, end - pos));
        if (!piece)
            return std::nullopt;
        *slots[i] = *piece;
        pos = end + 1;
    }
    return version;
}

std::optional<Version> scan_version(std::string_view text) {
    const std::string owned = utf8::is_valid(text) ? std::string(text) : utf8::lossy(text);
    std::string_view line(owned);
    line = line.substr(0, line.find('\n'));
    size_t pos = 0;
    while (pos < line.size()) {
        std::string_view rest = line.substr(pos);
        std::string_view word = first_word(rest);
        if (word.empty())
            break;
        pos = static_cast<size_t>(word.data() + word.size() - line.data());
        // Some programs print their version as "<name>/<version>" (Oh My Pi: "omp/18.2.3").
        if (const size_t slash = word.rfind('/'); slash != std::string_view::npos)
            word.remove_prefix(slash + 1);
        if (!word.empty() && word.front() == 'v')
            word.remove_prefix(1);
        word = word.substr(0, word.find_first_of("-+"));
        if (auto version = parse_version(word))
            return version;
    }
    return std::nullopt;
}

} // namespace corvantile
