/*
 * Turns the page's answer to an agent's permission request into the message written to that run's
 * input. respond_permission looks the run up: one that carries a permissions record gets an answer
 * built here by judge_read_only_answer from the ask taken out of that record, while the page's
 * response to another run is wrapped as JSON-RPC or as a stream-json control response. The
 * judgement rests on read_only_tool_allowed, which reads the tool's input through member and tests
 * paths with path_inside_folder and globs with is_safe_pattern.
 */
#include "agent_runs/permission_answers.hpp"

#include "base/paths.hpp"
#include "base/utf8.hpp"

#include <climits>
#include <cstdlib>
#include <limits>
#include <vector>

namespace corvantile {

namespace {

// A longer denial text from the page is cut to this, not refused.
constexpr std::size_t kMaxDenyMessageChars = 2000;
// Bounds the agent's tool name where a refusal quotes it; that text goes to the agent, to the log
// and back to the page.
constexpr std::size_t kMaxToolNameChars = 80;
// The prefix alone names no tool: read_only_tool_allowed asks for at least one character after it.
constexpr std::string_view kOwnToolPrefix = "mcp__corvantile__";

// Picks the JSON-RPC form in respond_permission. The default sends a harness that is not listed to
// the stream-json form, and it also keeps the compiler from pointing out a new enumerator, so one
// that speaks JSON-RPC has to be added by hand.
bool speaks_acp(Harness harness) {
    switch (harness) {
    case Harness::hermes:
    case Harness::opencode:
    case Harness::qwen:
    case Harness::omp:
    case Harness::pool:
    case Harness::dsh:
    case Harness::copilot:
    case Harness::cline:
        return true;
    default:
        return false;
    }
}

Result<std::string> read_request_id(const Json& value) {
    return FieldReader::read_value<std::string>(value);
}

// The components of a path, without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
    // The parts are views into `path`, which must outlive them. "/a//./b/" gives "a" and "b"; ".."
    // is kept, so that the caller can see and refuse it.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".")
            out.push_back(part);
        pos = end + 1;
    }
    return out;
}

std::optional<std::string> canonical(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it has to be released with free,
    // after the copy is made.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// An input member as the tool rule reads it: absent when the input is no object or the member
// is missing or null, the text when it is a string; any other type fails the rule.
enum class Member { Absent, Text, Wrong };
// `text` is written only when the result is Text. Wrong is kept apart from Absent so that an
// optional member of the wrong type is refused and not taken as left out.
Member member(const Json& input, const char* key, std::string& text) {
    if (!input.is_object())
        return Member::Absent;
    auto it = input.find(key);
    if (it == input.end() || it->is_null())
        return Member::Absent;
    if (!it->is_string())
        return Member::Wrong;
    text = it->get<std::string>();
    return Member::Text;
}

bool present_inside(const Json& input, const char* key, const std::string& folder) {
    std::string text;
    return member(input, key, text) == Member::Text && path_inside_folder(text, folder);
}

// For tools whose path is optional: with no path given there is nothing to test, but one that is
// given must pass the same test as a required one.
bool absent_or_inside(const Json& input, const char* key, const std::string& folder) {
    std::string text;
    switch (member(input, key, text)) {
    case Member::Absent:
        return true;
    case Member::Text:
        return path_inside_folder(text, folder);
    case Member::Wrong:
        return false;
    }
    return false;
}

// The refusal lands in the middle of a sentence, so refusals are written as phrases without a
// capital or a full stop. `interrupt` is false to match the message, which asks the agent to carry
// on without the tool.
Json refusal_deny(const std::string& refusal) {
    return Json{{"behavior", "deny"},
                {"message", "This computer's Corvantile app refused it: " + refusal +
                                ". Do not retry it - answer without it."},
                {"interrupt", false}};
}

} // namespace

Result<PermissionDecision> PermissionDecision::from_page_json(const Json& value) {
    PermissionDecision decision;
    if (value.is_array()) {
        // The pair form has no member names to check, so the length is tested before either
        // element is read.
        if (value.size() != 2)
            return make_error(invalid_value(value, "struct PermissionDecision"));
        auto id = read_request_id(value[0]);
        if (!id)
            return make_error(id.error());
        decision.requestId = std::move(id.value());
        decision.response = value[1];
        return decision;
    }
    FieldReader reader(value, "struct PermissionDecision");
    reader.required("requestId", decision.requestId);
    // Any JSON value is taken as the response here; its shape is judged later, when the run it
    // belongs to is known.
    reader.required("response", decision.response,
                    [](const Json& any) { return Result<Json>(any); });
    if (!reader)
        return make_error(reader.error()->message);
    return decision;
}

// A JSON-RPC answer must carry the request's id with its type, but the page hands ids over as
// text, so a number has to be restored: "42" and "+42" give 42, while "a1" stays a string.
Json acp_response_id(const std::string& request_id) {
    std::string_view digits = request_id;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Both "" and a lone "+" end here and come back as text.
    if (digits.empty())
        return request_id;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9')
            return request_id;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and
        // passes; a 6 lowers the bound to 1844674407370955160 and the id stays text.
        if (value > (kMax - digit) / 10)
            return request_id;
        value = value * 10 + digit;
    }
    return value;
}

// The subtype is "success" for a denial too: it speaks of the control request, and the verdict
// sits in the nested answer.
Json control_response_json(const std::string& request_id, Json answer) {
    return Json{
        {"type", "control_response"},
        {"response",
         {{"subtype", "success"}, {"request_id", request_id}, {"response", std::move(answer)}}}};
}

Json filter_updated_permissions(Json response) {
    if (!response.is_object())
        return response;
    auto updates = response.find("updatedPermissions");
    if (updates == response.end())
        return response;
    if (!updates->is_array()) {
        response.erase(updates);
        return response;
    }
    Json kept = Json::array();
    // Kept updates are moved out of the old array, which is replaced or erased below, so the
    // emptied elements are not sent.
    for (auto& update : *updates) {
        if (!update.is_object())
            continue;
        // A list of what may stay: an update with no destination, or with one not named here, is
        // dropped. Of a session rule, a "userSettings" rule and a session "setMode" to
        // "bypassPermissions", only the first is kept.
        auto destination = update.find("destination");
        if (destination == update.end() ||
            !(*destination == "session" || *destination == "localSettings"))
            continue;
        auto type = update.find("type");
        auto mode = update.find("mode");
        if (type != update.end() && *type == "setMode" && mode != update.end() &&
            *mode == "bypassPermissions")
            continue;
        kept.push_back(std::move(update));
    }
    // With nothing left the member goes too, rather than staying as an empty array.
    if (kept.empty())
        response.erase("updatedPermissions");
    else
        *updates = std::move(kept);
    return response;
}

// `folder` must already be canonical, because its components are compared with those of a resolved
// path. The folder itself counts as inside.
bool path_inside_folder(const std::string& path, const std::string& folder) {
    // A leading "~" would be joined here as a plain name though a program may expand it to the
    // home folder, and a NUL would end the path early in the C call, so another path would be
    // tested than the one given.
    if (path.empty() || path.front() == '~' || path.find('\0') != std::string::npos)
        return false;
    const std::string full = path.front() == '/' ? path : join_path(folder, path);
    const auto parts = components(full);
    // Refused even where the path would stay inside, as in "a/../b": after a link, ".." leads to
    // the parent of the link's target, which the text does not show.
    for (auto part : parts) {
        if (part == "..")
            return false;
    }
    // The longest ancestor that resolves decides where the path really leads: a link inside
    // the folder that points outside takes the path out with it. What does not exist yet
    // cannot be a link, so its names are appended as they stand.
    std::optional<std::string> resolved;
    // The number of leading parts tried as the ancestor. For "new/a.txt" in "/w", where "new" does
    // not exist, "/w/new/a.txt" and "/w/new" fail, "/w" resolves with one part kept, and the other
    // two are joined on again.
    std::size_t kept = parts.size();
    for (;;) {
        std::string ancestor = "/";
        for (std::size_t i = 0; i < kept; ++i) {
            if (i > 0)
                ancestor += '/';
            ancestor += parts[i];
        }
        resolved = canonical(ancestor);
        if (resolved || kept == 0)
            break;
        --kept;
    }
    if (!resolved)
        return false;
    std::string result = *resolved;
    for (std::size_t i = kept; i < parts.size(); ++i)
        result = join_path(result, parts[i]);

    // Compared part by part, not as text, so that "/work/app2" is not taken to be inside
    // "/work/app".
    const auto inside = components(result);
    const auto root = components(folder);
    if (inside.size() < root.size())
        return false;
    for (std::size_t i = 0; i < root.size(); ++i) {
        if (inside[i] != root[i])
            return false;
    }
    return true;
}

bool is_safe_pattern(std::string_view pattern) {
    if (pattern.empty())
        return false;
    if (pattern[0] == '/' || pattern[0] == '\\' || pattern[0] == '~')
        return false;
    // Refuses drive forms such as "C:", which do not start with a separator.
    if (pattern.size() > 1 && pattern[1] == ':')
        return false;
    std::size_t pos = 0;
    while (pos <= pattern.size()) {
        std::size_t end = pattern.find_first_of("/\\", pos);
        if (end == std::string_view::npos)
            end = pattern.size();
        if (pattern.substr(pos, end - pos) == "..")
            return false;
        pos = end + 1;
    }
    return true;
}

// A list of what is allowed: names are matched exactly, case included, and a tool not named here
// is refused unless it has the workspace's own prefix.
bool read_only_tool_allowed(const std::string& tool, const Json& input, const std::string& folder) {
    if (tool == "Read")
        return present_inside(input, "file_path", folder);
    if (tool == "LS")
        return present_inside(input, "path", folder);
    if (tool == "NotebookRead")
        return present_inside(input, "notebook_path", folder);
    if (tool == "Glob") {
        std::string pattern;
        return absent_or_inside(input, "path", folder) &&
               member(input, "pattern", pattern) == Member::Text && is_safe_pattern(pattern);
    }
    // Unlike Glob, where the pattern is required, Grep may leave its glob out; one that is given
    // must be a string and pass the pattern test.
    if (tool == "Grep") {
        std::string glob;
        const Member glob_member = member(input, "glob", glob);
        return absent_or_inside(input, "path", folder) &&
               (glob_member == Member::Absent ||
                (glob_member == Member::Text && is_safe_pattern(glob)));
    }
    if (tool == "TodoWrite" || tool == "WebSearch")
        return true;
    return tool.size() > kOwnToolPrefix.size() && tool.starts_with(kOwnToolPrefix);
}

ReadOnlyAnswer judge_read_only_answer(const Json& response,
                                      const std::optional<PendingPermission>& ask,
                                      const std::string& folder) {
    // Stays null when the response is no object or its behavior is missing or no string; such a
    // response ends as a refusal.
    const Json* behavior = nullptr;
    if (response.is_object()) {
        if (auto it = response.find("behavior"); it != response.end() && it->is_string())
            behavior = &*it;
    }
    std::string refusal;
    // A denial grants nothing, so it is passed on even when no ask is open. It is rebuilt from its
    // known members, and whatever else the page put in the response is left behind.
    if (behavior && *behavior == "deny") {
        std::string message = "Declined.";
        if (auto it = response.find("message"); it != response.end() && it->is_string())
            message = std::string(
                utf8::cut_chars(it->get_ref<const std::string&>(), kMaxDenyMessageChars));
        bool interrupt = false;
        if (auto it = response.find("interrupt"); it != response.end() && it->is_boolean())
            interrupt = it->get<bool>();
        return {Json{{"behavior", "deny"}, {"message", message}, {"interrupt", interrupt}}, {}};
    }
    if (behavior && *behavior == "allow") {
        // Also the outcome of a second "allow" for the same request, since respond_permission
        // takes the ask out on the first answer.
        if (!ask) {
            refusal = kNoSuchAsk;
        } else if (read_only_tool_allowed(ask->toolName, ask->input, folder)) {
            // The agent's own input, never the page's rewrite of it: the rule judged this one.
            return {Json{{"behavior", "allow"}, {"updatedInput", ask->input}}, {}};
        } else {
            refusal = "a read-only run may not use " +
                      std::string(utf8::cut_chars(ask->toolName, kMaxToolNameChars)) + " there";
        }
    } else {
        refusal = kNeitherAllowNorDeny;
    }
    return {refusal_deny(refusal), refusal};
}

Result<void> respond_permission(LocalAgentState& state, const std::string& session_id,
                                const PermissionDecision& decision, const RunLog& log,
                                std::chrono::milliseconds limit) {
    const std::string& id = decision.requestId;
    if (id.empty() || id.size() > kMaxRequestIdBytes)
        return make_error(std::string(kBadRequestId));

    // A session id with no run is not refused here: it takes the stream-json form below, and
    // write_run_input's result is returned.
    auto run = state.clone_run(session_id);
    if (run && run->permissions) {
        // Taken whatever follows: an ask is answered once.
        auto ask = take_pending_request(*run->permissions, id);
        ReadOnlyAnswer judged =
            judge_read_only_answer(decision.response, ask, run->permissions->folder);
        // Written before a refusal is reported: the agent is waiting for an answer and has to get
        // the denial even when the page's own answer was turned down.
        auto written =
            write_run_input(state, session_id, control_response_json(id, judged.answer), limit);
        // A failed write comes first: the caller then gets that error, and a refusal is neither
        // logged nor returned.
        if (!written)
            return written;
        if (judged.refusal) {
            if (log)
                log("local-agent: refused an answer on read-only run " + session_id + ": " +
                    *judged.refusal);
            return make_error(std::move(*judged.refusal));
        }
        return {};
    }

    Json message;
    if (run && speaks_acp(run->harness))
        message =
            Json{{"jsonrpc", "2.0"}, {"id", acp_response_id(id)}, {"result", decision.response}};
    else
        message = control_response_json(id, filter_updated_permissions(decision.response));
    return write_run_input(state, session_id, message, limit);
}

} // namespace corvantile
