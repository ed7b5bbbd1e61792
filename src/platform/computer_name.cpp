/*
 * Finds the computer's name in the machine-info file, with the system's host name as the fallback.
 * local_computer_name reads the whole file and hands its text to machine_info_pretty_hostname,
 * which goes through it line by line and passes the value of a matching line to unquote. An
 * unreadable file, a missing key and an empty value all lead to the same fallback.
 */
#include "platform/computer_name.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace corvantile {

namespace {

// Carriage return counts as blank, so a file with CRLF line ends gives the same value.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The value of one assignment, quotes and escapes undone, as systemd reads it: quoted pieces
// are taken as they stand, white space around an unquoted value is dropped.
std::string unquote(std::string_view raw) {
    std::string out;
    std::size_t i = 0;
    while (i < raw.size() && is_blank(raw[i]))
        ++i;
    std::size_t kept = 0; // out's length up to the last character that is not trailing blank
    while (i < raw.size()) {
        const char c = raw[i++];
        if (c == '\'') {
            while (i < raw.size() && raw[i] != '\'')
                out += raw[i++];
            // Steps over the closing quote; without one, i ends past the size, which the loop
            // conditions allow for.
            ++i;
            kept = out.size();
        } else if (c == '"') {
            while (i < raw.size() && raw[i] != '"') {
                if (raw[i] == '\\' && i + 1 < raw.size())
                    ++i;
                out += raw[i++];
            }
            ++i;
            kept = out.size();
        } else if (c == '\\' && i < raw.size()) {
            out += raw[i++];
            kept = out.size();
        } else {
            out += c;
            if (!is_blank(c))
                kept = out.size();
        }
    }
    // For "My PC" in quotes with two spaces after it, out grows to 7 characters but kept stays 5,
    // so only the blanks outside the quotes go.
    out.resize(kept);
    return out;
}

} // namespace

std::optional<std::string> machine_info_pretty_hostname(std::string_view text) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && is_blank(line.front()))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && is_blank(key.back()))
            key.remove_suffix(1);
        // The loop goes on after a match, so the last of several assignments wins.
        if (key == "PRETTY_HOSTNAME")
            found = unquote(line.substr(equals + 1));
    }
    return found;
}

std::string local_computer_name(const std::string& machine_info) {
    std::ifstream in(machine_info, std::ios::binary);
    if (in) {
        const std::string text(std::istreambuf_iterator<char>(in), {});
        if (auto pretty = machine_info_pretty_hostname(text); pretty && !pretty->empty())
            return *pretty;
    }
    // Zero-filled and offered one byte short, so the name stays terminated even when gethostname
    // cuts it off.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0)
        return "";
    return host.data();
}

} // namespace corvantile
