#include "commands/dispatcher.hpp"

#include "base/panic.hpp"
#include "base/task.hpp"
#include "base/utf8.hpp"
#include "config/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace corvantile {

std::string command_not_found(std::string_view name) {
    return "command " + utf8::escape_controls(name) + " not found";
}

std::string command_failed(std::string_view name) {
    return "The command " + std::string(name) + " failed unexpectedly.";
}

Result<OrderedJson> as_answer(Result<Json> answer) {
    if (!answer)
        return make_error(answer.error());
    return OrderedJson(answer.value());
}

void Dispatcher::add_decoder(std::string_view name, Command command) {
    if (std::find(kOwnCommands.begin(), kOwnCommands.end(), name) == kOwnCommands.end())
        panic("not an own command: " + std::string(name));
    if (!m_commands.emplace(std::string(name), std::move(command)).second)
        panic("command registered twice: " + std::string(name));
}

std::vector<std::string> Dispatcher::registered() const {
    std::vector<std::string> names;
    for (const auto& [name, command] : m_commands)
        names.push_back(name);
    return names;
}

void run_command(const Dispatcher::Command& command, Invoke invoke, const LogSink& log) {
    auto respond = std::move(invoke.respond);
    const std::string name = invoke.command;
    bool answered = false;
    auto answer = [&](Result<OrderedJson> result) {
        answered = true;
        if (respond)
            respond(std::move(result));
    };
    const bool finished = run_catching_panics(
        [&] {
            // Raw bytes are no object: the first argument read names them as a byte array.
            Json args;
            if (auto* object = std::get_if<Json>(&invoke.payload)) {
                args = std::move(*object);
            } else {
                const auto& bytes = std::get<std::string>(invoke.payload);
                args = Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            }
            ArgumentReader reader(name, args, std::move(invoke.open_channel));
            answer(command(reader));
        },
        log);
    // The panic was reported; the page's promise must still settle.
    if (!finished && !answered)
        answer(make_error(command_failed(name)));
}

bool Dispatcher::dispatch(Invoke invoke) const {
    // The table holds only own commands (add refuses any other name), so it alone decides.
    auto it = m_commands.find(std::string_view(invoke.command));
    if (it == m_commands.end())
        return false;
    const Command* command = &it->second;
    Responder respond = invoke.respond;
    const std::string name_text = invoke.command;
    try {
        m_spawn("cmd " + name_text, [command, log = &m_log, invoke = std::move(invoke)]() mutable {
            run_command(*command, std::move(invoke), *log);
        });
    } catch (const std::system_error&) {
        // No thread could be had (the system's limit): the call is answered, not lost, and
        // the process goes on.
        if (respond)
            respond(make_error(command_failed(name_text)));
    }
    return true;
}

} // namespace corvantile
