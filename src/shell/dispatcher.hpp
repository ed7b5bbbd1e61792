#pragma once

#include "base/command_call.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// A command's body: decodes its arguments from the call and answers with a value or a
// sentence. Runs on the command's own task thread and may block (dialogs, child processes).
using CommandBody = std::function<Result<Json>(CommandCall&)>;

// Matches a command name against the application's own commands and starts its task.
// Holds no state beyond the table; checks no argument; writes no log line.
class Dispatcher {
public:
    explicit Dispatcher(const StateStore* states) : m_states(states) {}

    // Registers the body of one of the 34 own commands; panics on any other name or a second
    // registration. Start-up only, before the first dispatch.
    void add(std::string_view name, CommandBody body);

    // True when the name is a registered own command and its task was started (the answer
    // comes later, through the invoke's responder); false otherwise, and the invoke is
    // dropped unanswered for the bridge to answer. Returns at once. Any thread.
    bool dispatch(Invoke invoke) const;

    std::vector<std::string> registered() const;

private:
    const StateStore* m_states;
    std::map<std::string, CommandBody, std::less<>> m_bodies;
};

// The answer to a call whose command is not known (the name escaped as in the ACL refusal).
std::string command_not_found(std::string_view name);

// The answer to a call whose task failed fatally.
std::string command_failed(std::string_view name);

// Runs one call to its answer on the calling thread: decodes, runs the body, answers. A panic
// or an argument error still answers the page. The dispatcher's task body.
void run_command(const CommandBody& body, Invoke invoke, const StateStore* states);

} // namespace corvantile
