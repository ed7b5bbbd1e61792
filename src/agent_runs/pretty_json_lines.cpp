#include "agent_runs/pretty_json_lines.hpp"

#include "base/json.hpp"

#include <utility>

namespace corvantile {

namespace {

// The line as it stands, a carriage return before its line feed not counted.
std::string_view bare(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

std::vector<std::string> PrettyObjectJoiner::give_back() {
    std::vector<std::string> out = std::move(m_held);
    m_held.clear();
    m_held_bytes = 0;
    return out;
}

std::vector<std::string> PrettyObjectJoiner::feed(std::string line) {
    if (m_held.empty()) {
        if (bare(line) != "{")
            return {std::move(line)};
        m_held_bytes = line.size();
        m_held.push_back(std::move(line));
        return {};
    }
    const bool closes = bare(line) == "}";
    m_held_bytes += line.size();
    m_held.push_back(std::move(line));
    if (m_held_bytes > m_max_bytes)
        return give_back();
    if (!closes)
        return {};

    std::string joined;
    joined.reserve(m_held_bytes);
    for (const auto& held : m_held) {
        std::string_view text = bare(held);
        const auto first = text.find_first_not_of(" \t");
        if (first != std::string_view::npos)
            joined.append(text.substr(first));
    }
    // A "}" that does not close the object (or text that is no JSON at all) leaves the
    // program's lines as they were.
    const Json value = Json::parse(joined, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return give_back();
    m_held.clear();
    m_held_bytes = 0;
    return {std::move(joined)};
}

std::vector<std::string> PrettyObjectJoiner::finish() {
    return give_back();
}

} // namespace corvantile
