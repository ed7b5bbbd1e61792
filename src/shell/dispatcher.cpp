/*
 * Keeps a table of command bodies by name and turns a matching call into a detached task. dispatch
 * looks the name up and spawns a task around run_command, which runs the body and sends its result
 * through the call's responder. Tasks hold a pointer into the table and read it without a lock, so
 * it must be filled before the first dispatch and outlive every running task.
 */
#include "shell/dispatcher.hpp"

#include "base/panic.hpp"
#include "base/task.hpp"
#include "base/utf8.hpp"
#include "config/commands.hpp"

#include <algorithm>
#include <system_error>

namespace corvantile {

std::string command_not_found(std::string_view name) {
    return "command " + utf8::escape_controls(name) + " not found";
}

std::string command_failed(std::string_view name) {
    return "The command " + std::string(name) + " failed unexpectedly.";
}

void Dispatcher::add(std::string_view name, CommandBody body) {
    if (std::find(kOwnCommands.begin(), kOwnCommands.end(), name) == kOwnCommands.end())
        panic("not an own command: " + std::string(name));
    // emplace leaves the first body in place and reports false for a name already held, which is
    // how a second registration is noticed.
    if (!m_bodies.emplace(std::string(name), std::move(body)).second)
        panic("command registered twice: " + std::string(name));
}

std::vector<std::string> Dispatcher::registered() const {
    std::vector<std::string> names;
    for (const auto& [name, body] : m_bodies)
        names.push_back(name);
    return names;
}

void run_command(const CommandBody& body, Invoke invoke, const StateStore* states) {
    auto respond = std::move(invoke.respond);
    const std::string name = invoke.command;
    bool answered = false;
    auto answer = [&](Result<Json> result) {
        // Set before the responder runs, so a panic inside the responder does not lead to a second
        // answer below.
        answered = true;
        if (respond)
            respond(std::move(result));
    };
    const bool finished = run_catching_panics([&] {
        // Only one form of the payload reaches the call: args is null unless it is JSON, and raw
        // stays empty unless it is bytes.
        const Json* args = std::get_if<Json>(&invoke.payload);
        std::string raw;
        if (auto* bytes = std::get_if<std::string>(&invoke.payload))
            raw = *bytes;
        CommandCall call(name, args, std::move(raw), std::move(invoke.open_channel), states);
        Result<Json> result = make_error("");
        try {
            result = body(call);
        } catch (const ArgumentError& e) {
            result = make_error(e.sentence);
        }
        answer(std::move(result));
    });
    // The panic was reported; the page's promise must still settle.
    if (!finished && !answered)
        answer(make_error(command_failed(name)));
}

bool Dispatcher::dispatch(Invoke invoke) const {
    const std::string_view name = invoke.command;
    // Every own command name is 11 to 25 bytes long.
    if (name.size() < 11 || name.size() > 25)
        return false;
    auto it = m_bodies.find(name);
    if (it == m_bodies.end())
        return false;
    const CommandBody* body = &it->second;
    const StateStore* states = m_states;
    // Copied before the lambda takes the invoke: the move happens even when the spawn then throws,
    // and the catch still needs both to answer.
    Responder respond = invoke.respond;
    const std::string command = invoke.command;
    try {
        spawn_detached("cmd " + command, [body, states, invoke = std::move(invoke)]() mutable {
            run_command(*body, std::move(invoke), states);
        });
    } catch (const std::system_error&) {
        // No thread could be had (the system's limit): the call is answered, not lost, and
        // the process goes on.
        if (respond)
            respond(make_error(command_failed(command)));
    }
    return true;
}

} // namespace corvantile
