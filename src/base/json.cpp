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
} // namespace

std::string to_compact(const Json& value) { return dump_safe(value, -1); }
std::string to_compact(const OrderedJson& value) { return dump_safe(value, -1); }
std::string to_pretty(const Json& value) { return dump_safe(value, 2); }
std::string to_pretty(const OrderedJson& value) { return dump_safe(value, 2); }

Result<Json> parse_strict(std::string_view text) {
    // nlohmann keeps the last of two equal keys without a word; the callback sees every key
    // as it is read, so one key set per open object finds a repeat.
    std::vector<std::unordered_set<std::string>> open_objects;
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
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
    } catch (const Json::exception& e) {
        return make_error(e.what());
    }
}

OrderedJson to_ordered(const Json& value) { return OrderedJson::parse(to_compact(value)); }

} // namespace corvantile
