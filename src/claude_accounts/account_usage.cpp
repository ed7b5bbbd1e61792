/*
 * Answers how much of an account's plan is used by running Claude Code twice at once: one run
 * reports the login status, the other takes control requests as JSON lines on its input. In the
 * probe, a reader thread scans the output for the matching response and hands it over through a
 * one-shot message, while the calling thread writes the requests and waits with a limit. The two
 * results are then merged into one answer, in which a missing detail becomes null or false rather
 * than an error.
 */
#include "claude_accounts/account_usage.hpp"

#include "base/thread.hpp"
#include "claude_accounts/account_login.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace corvantile {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoAnswer = "Claude Code did not say how much is used.";
constexpr std::string_view kUnreadable = "Claude Code could not read the usage.";
// Writing the two request lines never waits longer than this for a child that does not read.
constexpr std::chrono::milliseconds kRequestWriteLimit{5000};

// One JSON value from the reader to the probe: a value, or the reader's end without one.
// Single sender, single receiver; the end is seen at once.
class OneMessage {
public:
    // Sending none still sets m_done, which is how a reader that found nothing wakes the receiver
    // before its time runs out.
    void send(std::optional<Json> value) {
        {
            std::lock_guard lock(m_mutex);
            m_value = std::move(value);
            m_done = true;
        }
        m_changed.notify_all();
    }
    // The value, or none when the reader ended without one or `until` passed first.
    std::optional<Json> receive(Clock::time_point until) {
        std::unique_lock lock(m_mutex);
        // The predicate covers a value sent before the wait began as well as a spurious wake-up.
        // On a timeout m_value is still empty, so the same return serves both endings.
        m_changed.wait_until(lock, until, [&] { return m_done; });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Json> m_value;
    bool m_done = false;
};

// Accepts null and non-objects so that lookups can be chained without checks between them. The
// pointer leads into `object` and is valid only while that value lives unchanged.
const Json* member(const Json* object, const char* key) {
    if (!object || !object->is_object())
        return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> nonempty_text(const Json* value) {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return value->get<std::string>();
}

// The newline ends the message, since the child is started with line-based stream-json input. The
// id is what read_control_responses later matches.
std::string request_line(const char* request_id, Json request) {
    return to_compact(Json{{"type", "control_request"},
                           {"request_id", request_id},
                           {"request", std::move(request)}}) +
           "\n";
}

} // namespace

std::optional<OrderedJson> usage_limit(const Json* value) {
    const Json* utilization = member(value, "utilization");
    if (!utilization || !utilization->is_number())
        return std::nullopt;
    // Keeps the percentage within 0 to 100: 130 becomes 100, -5 becomes 0 and 42.5 stays. A
    // missing or non-numeric utilization has already returned none, so unknown is not shown as 0.
    const double percent = std::min(100.0, std::max(0.0, utilization->get<double>()));
    OrderedJson limit = OrderedJson::object();
    limit["percent"] = percent;
    const Json* resets = member(value, "resets_at");
    limit["resetsAt"] =
        resets && resets->is_string() ? OrderedJson(resets->get<std::string>()) : nullptr;
    return limit;
}

OrderedJson usage_answer(const std::optional<Json>& status, const std::optional<Json>& usage) {
    const Json* status_value = status ? &*status : nullptr;
    const Json* usage_value = usage ? &*usage : nullptr;
    OrderedJson answer = OrderedJson::object();
    const Json* logged_in = member(status_value, "loggedIn");
    // Without a boolean in the status, having a usage value at all counts as logged in, even when
    // that value is JSON null.
    answer["loggedIn"] =
        logged_in && logged_in->is_boolean() ? logged_in->get<bool>() : usage.has_value();
    auto email = nonempty_text(member(status_value, "email"));
    answer["email"] = email ? OrderedJson(*email) : nullptr;
    // The plan named in the usage response wins; the status, which spells the member differently,
    // is the fallback when that is missing or empty.
    auto plan = nonempty_text(member(usage_value, "subscription_type"));
    if (!plan)
        plan = nonempty_text(member(status_value, "subscriptionType"));
    answer["plan"] = plan ? OrderedJson(*plan) : nullptr;
    const Json* available = member(usage_value, "rate_limits_available");
    answer["limits"] = available && available->is_boolean() && available->get<bool>();
    const Json* limits = member(usage_value, "rate_limits");
    std::optional<OrderedJson> five_hour, weekly;
    if (limits && limits->is_object()) {
        five_hour = usage_limit(member(limits, "five_hour"));
        weekly = usage_limit(member(limits, "seven_day"));
    }
    answer["fiveHour"] = five_hour ? *five_hour : OrderedJson(nullptr);
    answer["weekly"] = weekly ? *weekly : OrderedJson(nullptr);
    return answer;
}

// Returning true from the callback reads on, false stops. Lines that are not JSON, other message
// types and the reply to "init" are passed over; the first response with the id "usage" ends the
// read, whether it reports success or an error.
std::optional<Json> read_control_responses(int output, const ReadDeadline& deadline) {
    std::optional<Json> found;
    read_output_lines(output, deadline, kMaxProbeLine, [&](std::string_view line) {
        Json message = parse_lenient(line);
        if (message.is_discarded() || !message.is_object())
            return true;
        auto type = message.find("type");
        auto response = message.find("response");
        if (type == message.end() || *type != "control_response" || response == message.end() ||
            !response->is_object())
            return true;
        auto request_id = response->find("request_id");
        if (request_id == response->end() || *request_id != "usage")
            return true;
        found = std::move(*response);
        return false;
    });
    return found;
}

Result<Json> probe_claude_usage(const ClaudeAccounts& accounts, const std::string& program,
                                const std::optional<std::string>& account_dir) {
    ChildCommand command = accounts.claude_command(program, account_dir);
    // Standard error is discarded because no thread here drains it, and a full pipe could block
    // the child.
    command
        .args({"-p", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json",
               "--strict-mcp-config", "--no-session-persistence", "--settings",
               R"({"disableAllHooks":true})"})
        .stdin_mode(ChildStdio::kPipe)
        .stdout_mode(ChildStdio::kPipe)
        .stderr_mode(ChildStdio::kNull)
        .session(ChildSession::kNewSession);
    auto spawned = Child::spawn(command);
    if (!spawned)
        return make_error("could not start Claude Code: " + spawned.error());
    Child child = std::move(spawned.value());

    auto message = std::make_shared<OneMessage>();
    auto deadline = std::make_shared<ReadDeadline>();
    auto output_end = std::make_shared<UniqueFd>(child.take_stdout());
    std::thread reader = start_thread("usage reader", [message, deadline, output_end] {
        UniqueFd output = std::move(*output_end);
        std::optional<Json> found;
        try {
            found = read_control_responses(output.get(), *deadline);
        } catch (...) {
        }
        output.reset();
        // Runs after a caught exception too, with none as the value; otherwise the probe would
        // wait out its whole usage limit.
        message->send(std::move(found));
    });

    UniqueFd input = child.take_stdin();
    // The initialize request goes first, and the usage request is skipped if that write fails.
    // With either one unwritten the wait below is skipped too, and the probe ends with kNoAnswer.
    bool written = write_all_fd(input.get(), request_line("init", Json{{"subtype", "initialize"}}),
                                kRequestWriteLimit)
                       .ok();
    written = written && write_all_fd(input.get(),
                                      request_line("usage", Json{{"skip_behaviors", true},
                                                                 {"subtype", "get_usage"}}),
                                      kRequestWriteLimit)
                             .ok();
    std::optional<Json> answer;
    if (written)
        answer = message->receive(Clock::now() + accounts.settings().usage_limit);

    // The child alone: what it started is not ours to end. Its output is not wanted any more.
    input.reset();
    if (!child.status())
        child.signal(SIGKILL);
    (void)child.wait();
    // A process the child started may still hold the output pipe open, so killing the child need
    // not end the stream. Stopping the deadline releases the reader, and without it the join could
    // hang.
    deadline->stop_after(std::chrono::milliseconds(0));
    reader.join();

    if (!answer)
        return make_error(std::string(kNoAnswer));
    auto subtype = answer->find("subtype");
    // The envelope's own "response" member carries the usage data. A success without it yields
    // JSON null, which usage_answer reads as a usage value with no details.
    if (subtype != answer->end() && *subtype == "success") {
        auto response = answer->find("response");
        return response == answer->end() ? Json(nullptr) : *response;
    }
    auto error = answer->find("error");
    if (error != answer->end() && error->is_string())
        return make_error(error->get<std::string>());
    return make_error(std::string(kUnreadable));
}

Result<OrderedJson> claude_account_usage(ClaudeAccounts& accounts, const std::string& id) {
    auto dir = accounts.account_dir(id);
    if (!dir)
        return make_error(dir.error());
    // Logs the sentence before returning it. An unknown account id has already returned above
    // without a log line.
    auto fail = [&](const std::string& sentence) -> Result<OrderedJson> {
        accounts.log("claude-accounts: usage of " + id + " failed: " + sentence);
        return make_error(sentence);
    };
    auto program = accounts.find_claude_binary();
    if (!program)
        return fail(program.error());

    std::optional<Json> status;
    std::optional<Result<Json>> probed;
    // Both threads capture locals by reference, so they must be joined before this function
    // returns. They write to separate variables, which are read only after the joins, so no lock
    // is needed. The catch blocks matter because an exception leaving a thread body would
    // terminate the program.
    std::thread status_thread([&] {
        try {
            status = accounts.auth_status(*program, *dir);
        } catch (...) {
            status.reset();
        }
    });
    std::thread probe_thread([&] {
        try {
            probed = probe_claude_usage(accounts, *program, *dir);
        } catch (...) {
            probed.reset();
        }
    });
    status_thread.join();
    probe_thread.join();
    if (!probed)
        probed = make_error(std::string(kUnreadable));

    // A logged-out account is an answer, not an error, whatever the probe met.
    if (is_logged_in(status) == false)
        return usage_answer(status, std::nullopt);
    // Reached when the status says logged in or could not be read; only an explicit false skips
    // the probe's error.
    if (!*probed)
        return fail(probed->error());
    return usage_answer(status, probed->value());
}

} // namespace corvantile
