/*
 * Judges the allow rules in a settings text and rewrites that text for the run that gets it.
 * parse_settings_json accepts one exact shape and yields the rules, which check_allow_rules then
 * tests one by one against the fixed tables and the push form. Separately, final_settings_text
 * derives the text to hand over, chaining the hook and deny edits as the run's folder and mode
 * require. Apart from is_prepared_app_dir, which looks into the shared state, the functions work
 * on their arguments alone.
 */
#include "agent_runs/run_policy.hpp"

#include "base/path_text.hpp"

#include <algorithm>

namespace corvantile {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view rule) {
    return std::find(table.begin(), table.end(), rule) != table.end();
}

bool is_branch_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == '-';
}

// The character set leaves out '+', ':', '*' and spaces, so a forced "+main", a refspec "a:b" or a
// second argument is refused. A leading '-' is refused because git would read it as an option.
bool is_pushable_branch(std::string_view branch) {
    return !branch.empty() && branch.size() <= 200 && branch.front() != '-' &&
           branch.find("..") == std::string_view::npos &&
           std::all_of(branch.begin(), branch.end(), is_branch_character);
}

// "Bash(git push origin <branch>)" or "Bash(git push -u origin <branch>)": one branch pushed
// to origin, nothing forced, nothing chained.
bool is_push_rule(std::string_view rule) {
    static constexpr std::string_view kStart = "Bash(git push ";
    if (!rule.starts_with(kStart) || !rule.ends_with(')'))
        return false;
    static constexpr std::string_view kUpstream = "-u origin ";
    static constexpr std::string_view kOrigin = "origin ";
    // No underflow here: kStart ends in a space, so a rule that also ends in ')' has at least one
    // byte more than kStart. "Bash(git push origin main)" leaves "origin main".
    const std::string_view middle = rule.substr(kStart.size(), rule.size() - kStart.size() - 1);
    // 25 is the length of this form with an empty branch (14 + 10 + 1), and 22 below is the same
    // without "-u " (14 + 7 + 1).
    if (rule.size() >= 25 && middle.starts_with(kUpstream))
        return is_pushable_branch(middle.substr(kUpstream.size()));
    if (rule.size() >= 22 && middle.starts_with(kOrigin))
        return is_pushable_branch(middle.substr(kOrigin.size()));
    return false;
}

bool has_only_key(const Json& value, const char* key) {
    return value.is_object() && value.size() == 1 && value.contains(key);
}

} // namespace

Result<std::vector<std::string>> parse_settings_json(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed)
        return make_error("settings not JSON: " + parsed.error());
    const Json& root = parsed.value();
    // The order of the tests matters: each key is known to exist before operator[] reads it, since
    // on a const value that operator must not be given a missing key.
    if (!has_only_key(root, "permissions") || !has_only_key(root["permissions"], "allow") ||
        !root["permissions"]["allow"].is_array())
        return make_error(std::string(kSettingsShapeRefusal));
    std::vector<std::string> rules;
    for (const auto& rule : root["permissions"]["allow"]) {
        if (!rule.is_string())
            return make_error(std::string(kSettingsShapeRefusal));
        rules.push_back(rule.get<std::string>());
    }
    return rules;
}

bool allow_rule_permitted(std::string_view rule, bool exec) {
    if (listed(kAnyRunRules, rule))
        return true;
    if (!exec)
        return false;
    return listed(kWriteRunTools, rule) || listed(kWriteRunGitRules, rule) || is_push_rule(rule);
}

Result<void> check_allow_rules(const std::vector<std::string>& rules, bool exec) {
    for (const auto& rule : rules) {
        if (!allow_rule_permitted(rule, exec)) {
            std::string quoted;
            take_chars(quoted, rule, 80);
            return make_error("settings may not pre-allow " + quoted + " on this run");
        }
    }
    return {};
}

bool is_prepared_app_dir(const LocalAgentState& state, std::string_view folder) {
    return state.app_dirs.with([folder](const PathSet& dirs) { return dirs.contains(folder); });
}

std::string disable_settings_hooks(Json settings) {
    if (settings.is_object())
        settings["disableAllHooks"] = true;
    return to_compact(settings);
}

std::string deny_write_tools(std::string_view settings) {
    Json value = Json::parse(settings, nullptr, false);
    if (value.is_discarded())
        value = Json::object();
    if (!value.is_object())
        return to_compact(value);
    // operator[] inserts null for a missing key, so the null test below covers both an absent
    // "permissions" and an explicit null.
    Json& permissions = value["permissions"];
    if (permissions.is_null())
        permissions = Json::object();
    if (permissions.is_object()) {
        Json deny = Json::array();
        for (auto tool : kWriteTools)
            deny.push_back(std::string(tool));
        // Replaces any earlier deny list and leaves "allow" beside it untouched.
        permissions["deny"] = std::move(deny);
    }
    return to_compact(value);
}

// A write run outside a prepared folder gets the text back unchanged. Either edit parses and
// prints it anew, and the deny step works on the output of the hook step, so a read-only run in a
// prepared folder carries both.
std::string final_settings_text(const std::string& settings, bool prepared_app_dir, bool exec) {
    std::string text = settings;
    if (prepared_app_dir) {
        auto parsed = parse_strict(settings);
        text = disable_settings_hooks(parsed ? std::move(parsed.value()) : Json::object());
    }
    if (!exec)
        text = deny_write_tools(text);
    return text;
}

} // namespace corvantile
