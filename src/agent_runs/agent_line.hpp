#pragma once

#include "base/json.hpp"

#include <optional>
#include <string_view>

namespace corvantile {

// One line of a program's output as the reader's steps see it: the text, and its JSON value
// decoded at most once, only when a step asks for it (most steps first look at the text for a
// cheap hint). Lives while the reader handles the line; not shared between threads.
class AgentLine {
public:
    explicit AgentLine(std::string_view text) : m_text(text) {}

    std::string_view text() const { return m_text; }

    // The line's JSON object; null when the line is not JSON, is not an object, or nests
    // deeper than kMaxJsonDepth.
    const Json* object() {
        if (!m_value)
            m_value = parse_lenient(m_text);
        return m_value->is_object() ? &*m_value : nullptr;
    }

private:
    std::string_view m_text;
    std::optional<Json> m_value;
};

} // namespace corvantile
