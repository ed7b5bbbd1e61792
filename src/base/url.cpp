/*
 * Turns URL text into separate parts and back again. Url::parse trims the input, reads the scheme,
 * cuts fragment and query off the end, takes user info, host and port from the front, and treats
 * what remains as the path. Each part is stored already encoded and normalised, so origin and
 * to_string only join the fields. The scheme decides much of the way: special schemes need an
 * authority, accept backslashes as slashes and get stricter host rules.
 */
#include "base/url.hpp"

#include <algorithm>
#include <vector>

namespace corvantile {

namespace {
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Compares exact bytes, so the scheme must already be lower-cased, as parse does before asking.
bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encodes the bytes that may not stand in the given component as they are.
std::string encode(std::string_view text, bool in_query) {
    // A '%' passes through unchanged, so text that already holds escapes is not encoded twice: "a
    // b%20c" becomes "a%20b%20c". Bytes are read as unsigned, which keeps the index into `hex`
    // within 0 to 15 for bytes above 0x7F.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool encode_it = c < 0x21 || c > 0x7E || c == '"' || c == '<' || c == '>' ||
                               (!in_query && (c == '`' || c == '{' || c == '}'));
        if (encode_it) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
// An escaped dot counts as a dot in either case, so "%2E." also climbs one level. The path still
// carries its escapes here, because encode leaves them alone.
bool double_dot(std::string_view s) {
    if (s.size() == 2)
        return s == "..";
    std::string low;
    for (char c : s)
        low += lower(c);
    return low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// Resolves "." and ".." segments of an absolute path.
std::string normalise_path(std::string_view path) {
    // The path must start with "/". The segments are views into `path`, which has to outlive this
    // vector. For "/a/b/../c/." the list goes a, then a b, then a, then a c; the final "." adds
    // nothing but asks for a closing slash, giving "/a/c/". Empty segments are kept, so "/a//b"
    // stays as it is.
    std::vector<std::string_view> out;
    size_t pos = 1; // skip the leading "/"
    bool trailing_slash_needed = false;
    while (true) {
        size_t next = path.find('/', pos);
        std::string_view seg =
            path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        const bool last = next == std::string_view::npos;
        if (double_dot(seg)) {
            // At the root there is nothing to remove, so "/../x" becomes "/x".
            if (!out.empty())
                out.pop_back();
            trailing_slash_needed = last;
        } else if (single_dot(seg)) {
            trailing_slash_needed = last;
        } else {
            out.push_back(seg);
            trailing_slash_needed = false;
        }
        if (last)
            break;
        pos = next + 1;
    }
    std::string result;
    for (auto seg : out) {
        result += '/';
        result += seg;
    }
    if (trailing_slash_needed || result.empty())
        result += '/';
    return result;
}

Result<std::string> parse_host(std::string_view raw, bool special) {
    if (raw.empty())
        return make_error("empty host");
    if (raw.front() == '[') {
        // The size test refuses "[]". The brackets stay in the stored host, which lets to_string
        // append ":port" without ambiguity.
        if (raw.back() != ']' || raw.size() < 3)
            return make_error("invalid IPv6 address");
        for (char c : raw.substr(1, raw.size() - 2))
            if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'))
                return make_error("invalid IPv6 address");
        std::string host;
        for (char c : raw)
            host += lower(c);
        return host;
    }
    // Decoding comes before the character check, so an escaped delimiter cannot slip into the
    // host: "a%2Fb" becomes "a/b" and is refused, while "ex%61mple" becomes "example". A '%' left
    // after decoding belongs to an invalid escape and is refused too. Non-special hosts are not
    // decoded and keep their '%' and letter case.
    std::string host = special ? percent_decode(raw) : std::string(raw);
    for (unsigned char c : host) {
        if (c < 0x21 || c == 0x7F || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
            c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
            (special && c == '%'))
            return make_error("invalid domain character");
        if (c >= 0x80 && special)
            return make_error("invalid international domain name");
    }
    if (special)
        std::transform(host.begin(), host.end(), host.begin(), lower);
    return host;
}
} // namespace

std::optional<int> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. The
        // output is not scanned again: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Result<Url> Url::parse(std::string_view input) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string text;
    text.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;

    Url url;
    size_t colon = text.find(':');
    // Only letters, digits, '+', '-' and '.' may precede the first colon, so a relative path such
    // as "a/b:c" fails at the slash.
    if (text.empty() || !is_alpha(text[0]) || colon == std::string::npos)
        return make_error("relative URL without a base");
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'))
            return make_error("relative URL without a base");
        url.m_scheme += lower(c);
    }
    const bool special = special_scheme(url.m_scheme);
    // `rest` is a view into `text`, which must not change from here on; encode copies what is
    // kept.
    std::string_view rest = std::string_view(text).substr(colon + 1);

    // The fragment and the query are cut off first: '#' and '?' end every earlier part.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        // '#' is searched before '?', since a '?' after it belongs to the fragment: "x#a?b" has no
        // query.
        url.m_fragment = encode(rest.substr(hash + 1), true);
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        // A bare "?" gives a query that is present but empty, and to_string writes the "?" again.
        url.m_query = encode(rest.substr(q + 1), true);
        rest = rest.substr(0, q);
    }

    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    bool authority = false;
    if (special) {
        // Special schemes always have an authority; stray slashes before it do not count.
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
        authority = true;
    } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        authority = true;
    }

    if (authority) {
        url.m_has_authority = true;
        size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]))
            ++end;
        std::string_view auth = rest.substr(0, end);
        rest = rest.substr(end);
        // The last '@' ends the user info, but the first ':' inside it splits name from password:
        // "u:p:q@h" gives "u", "p:q" and "h".
        if (auto at = auth.rfind('@'); at != std::string_view::npos) {
            std::string_view info = auth.substr(0, at);
            auth = auth.substr(at + 1);
            auto c = info.find(':');
            url.m_username = encode(info.substr(0, c), false);
            if (c != std::string_view::npos)
                url.m_password = encode(info.substr(c + 1), false);
        }
        std::string_view host = auth;
        std::string_view port;
        bool has_port = false;
        size_t port_colon = std::string_view::npos;
        // Colons inside an IPv6 literal are not port separators, so only one right after the
        // bracket counts: "[::1]:8080" splits at index 5. In other hosts the last colon is taken,
        // and parse_host refuses a host that still contains one.
        if (!auth.empty() && auth.front() == '[') {
            auto close = auth.find(']');
            if (close != std::string_view::npos && close + 1 < auth.size() &&
                auth[close + 1] == ':')
                port_colon = close + 1;
        } else {
            port_colon = auth.rfind(':');
        }
        if (port_colon != std::string_view::npos) {
            host = auth.substr(0, port_colon);
            port = auth.substr(port_colon + 1);
            has_port = true;
        }
        if (url.m_scheme == "file" && host.empty()) {
            url.m_host.clear();
        } else if (host.empty() && !special) {
            url.m_host.clear();
        } else {
            auto parsed = parse_host(host, special);
            if (!parsed)
                return make_error(parsed.error());
            url.m_host = std::move(parsed.value());
        }
        if (has_port && !port.empty()) {
            long value = 0;
            for (char c : port) {
                if (!is_digit(c))
                    return make_error("invalid port number");
                value = value * 10 + (c - '0');
                // Checking after every digit keeps `value` from overflowing on long input, while
                // leading zeros stay harmless: "00080" is 80.
                if (value > 65535)
                    return make_error("invalid port number");
            }
            // A scheme without a default yields nullopt, which differs from every number, so its
            // port is stored.
            if (default_port(url.m_scheme) != static_cast<int>(value))
                url.m_port = static_cast<int>(value);
        }
    }

    std::string path(rest);
    if (special) {
        // This must precede normalise_path, which splits at '/' only.
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.empty())
            path = "/";
        url.m_path = normalise_path(encode(path, false));
    } else if (!path.empty() && path.front() == '/') {
        url.m_path = normalise_path(encode(path, false));
    } else {
        // A path without a leading slash, as in "about:blank", is opaque: its dot segments are not
        // resolved.
        url.m_path = encode(path, false);
    }
    return url;
}

std::optional<int> Url::port_or_default() const {
    if (m_port)
        return m_port;
    return default_port(m_scheme);
}

bool Url::is_special() const {
    return special_scheme(m_scheme);
}

std::string Url::origin() const {
    if (m_scheme != "http" && m_scheme != "https" && m_scheme != "ws" && m_scheme != "wss")
        return "null";
    std::string out = m_scheme + "://" + m_host;
    if (m_port)
        out += ":" + std::to_string(*m_port);
    return out;
}

std::string Url::to_string() const {
    std::string out = m_scheme + ":";
    if (m_has_authority) {
        out += "//";
        // A password alone still needs the block and yields ":p@"; an empty password loses its
        // colon.
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty())
                out += ":" + m_password;
            out += "@";
        }
        out += m_host;
        if (m_port)
            out += ":" + std::to_string(*m_port);
    }
    out += m_path;
    if (m_query)
        out += "?" + *m_query;
    if (m_fragment)
        out += "#" + *m_fragment;
    return out;
}

} // namespace corvantile
