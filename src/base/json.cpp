#include "base/json.hpp"

#include <unordered_set>
#include <vector>

namespace corvantile {

namespace {
template <class J> std::string dump_safe(const J& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

struct DuplicateKey {
    std::string key;
};

// "line <n> column <m>" of the byte at `index`, both counted from 1.
std::string line_and_column(std::string_view text, std::size_t index) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(index - line_start + 1);
}

// Whether the byte at `index` lies inside a string literal: the reader's errors there are
// about the string's content (bad UTF-8, a lone surrogate, a raw control character).
bool inside_string(std::string_view text, std::size_t index) {
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        if (escaped)
            escaped = false;
        else if (in_string && text[i] == '\\')
            escaped = true;
        else if (text[i] == '"')
            in_string = !in_string;
    }
    return in_string;
}

// The sentence for a text the reader refused. The library's own message is not used: it
// quotes the text around the fault and changes between versions, and it reaches the page.
std::string syntax_error(std::string_view text, std::size_t byte, bool value_complete) {
    // `byte` counts from 1 and points one past the end when the text ended too early.
    if (byte > text.size())
        return "unexpected end of input";
    const std::size_t index = byte == 0 ? 0 : byte - 1;
    if (value_complete)
        return "trailing characters at " + line_and_column(text, index);
    if (inside_string(text, index))
        return "invalid string at " + line_and_column(text, index);
    return "invalid JSON at " + line_and_column(text, index);
}
} // namespace

std::string to_compact(const Json& value) {
    return dump_safe(value, -1);
}
std::string to_compact(const OrderedJson& value) {
    return dump_safe(value, -1);
}
std::string to_pretty(const Json& value) {
    return dump_safe(value, 2);
}
std::string to_pretty(const OrderedJson& value) {
    return dump_safe(value, 2);
}

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Json parse_lenient(std::string_view text) {
    if (nests_deeper_than(text, kMaxJsonDepth))
        return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

Result<Json> parse_strict(std::string_view text) {
    if (nests_deeper_than(text, kMaxJsonDepth))
        return make_error("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    // nlohmann keeps the last of two equal keys without a word; the callback sees every key
    // as it is read, so one key set per open object finds a repeat.
    std::vector<std::unordered_set<std::string>> open_objects;
    // Set once the one top-level value is complete: a fault after it is trailing text.
    bool value_complete = false;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            value_complete = depth == 0;
            break;
        case Json::parse_event_t::array_end:
        case Json::parse_event_t::value:
            value_complete = depth == 0;
            break;
        case Json::parse_event_t::key: {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!open_objects.back().insert(key).second)
                throw DuplicateKey{key};
            break;
        }
        default:
            break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const DuplicateKey& dup) {
        return make_error("duplicate field `" + dup.key + "`");
    } catch (const Json::parse_error& e) {
        return make_error(syntax_error(text, e.byte, value_complete));
    } catch (const Json::out_of_range&) {
        // A number too large for a double (1e400).
        return make_error("number out of range");
    } catch (const Json::exception&) {
        return make_error("invalid JSON");
    }
}

} // namespace corvantile
