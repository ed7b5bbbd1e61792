#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// An absolute URL, parsed after the WHATWG URL rules for what this application meets:
// http(s), ws(s), file, and non-special schemes such as corvantile:, about:, data: and blob:.
// Hosts of special schemes are lower-cased ASCII (international names are refused rather than
// converted); default ports are dropped; dot segments are resolved.
class Url {
public:
    // Parses an absolute URL; the error names what is wrong ("relative URL without a base",
    // "empty host", "invalid port number", ...).
    static Result<Url> parse(std::string_view text);

    const std::string& scheme() const { return m_scheme; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    // Empty when the URL has no authority.
    const std::string& host() const { return m_host; }
    bool has_authority() const { return m_has_authority; }
    // The explicit port; none when absent or the scheme's default.
    std::optional<int> port() const { return m_port; }
    // The port that is used: the explicit one, else the scheme's default, else none.
    std::optional<int> port_or_default() const;
    const std::string& path() const { return m_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    bool is_special() const;
    // "scheme://host[:port]" for http(s) and ws(s); "null" for every other scheme.
    std::string origin() const;
    // The whole URL in its serialised form.
    std::string to_string() const;

    void set_path(std::string path) { m_path = std::move(path); }
    void set_query(std::optional<std::string> query) { m_query = std::move(query); }
    void set_fragment(std::optional<std::string> fragment) { m_fragment = std::move(fragment); }

    friend bool operator==(const Url& a, const Url& b) { return a.to_string() == b.to_string(); }

private:
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::string m_host;
    bool m_has_authority = false;
    std::optional<int> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The default port of a special scheme, or none.
std::optional<int> default_port(std::string_view scheme);

// Decodes %XX escapes; other bytes are kept. Invalid escapes are kept as they stand.
std::string percent_decode(std::string_view text);

} // namespace corvantile
