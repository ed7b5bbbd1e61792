#pragma once

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/task.hpp"
#include "base/task_pool.hpp"
#include "commands/argument_reader.hpp"

#include <concepts>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvantile {

// A body's answer as the page gets it: a record as it is; a free value with its members in
// byte order of their names (the order a Json keeps them in).
inline Result<OrderedJson> as_answer(Result<OrderedJson> answer) {
    return answer;
}
Result<OrderedJson> as_answer(Result<Json> answer);

// One page call as the bridge hands it over.
struct Invoke {
    std::string command;
    // The call's arguments: a JSON object, or raw bytes that were not JSON.
    std::variant<Json, std::string> payload;
    OpenChannel open_channel;
    Responder respond;
};

// The arguments of a command that takes none.
struct NoArguments {
    void read_fields(FieldReader&) {}
};

// What a command's arguments decode into: a record that reads its fields, in the order the
// command takes them, from an ArgumentReader (channel fields included).
template <class Params>
concept CommandParams = std::default_initializable<Params> &&
    requires(Params& p, ArgumentReader& r) {
    p.read_fields(r);
};

// A command's body: takes the decoded arguments, answers a record (Result<OrderedJson>) or a
// free value (Result<Json>).
template <class Body, class Params, class Value>
concept AnswersWith = requires(const Body& body, Params params) {
    { body(std::move(params)) } -> std::convertible_to<Result<Value>>;
};
template <class Body, class Params>
concept CommandBody = AnswersWith<Body, Params, OrderedJson> || AnswersWith<Body, Params, Json>;

// Matches a command name against the application's own commands and starts its task.
// Holds no state beyond the table. Its one log line is a command task's panic, written to the
// sink it was given.
//
// The dispatcher lives in a library of its own below the shell and every subsystem, so that a
// subsystem registers its commands in its own folder (register_<subsystem>_commands, one typed
// add<Params> per command) without depending on the shell; the shell owns the bridge that
// feeds it.
class Dispatcher {
public:
    // `spawn` starts each command's task (the process's elastic pool: a body that blocks
    // never holds up another call); `log` takes a panicking task's line.
    explicit Dispatcher(TaskSpawner spawn = spawn_pooled, LogSink log = app_log_sink())
        : m_spawn(std::move(spawn)), m_log(std::move(log)) {}

    // Registers the body of one of the 34 own commands: `body(Params)` gets the decoded
    // arguments and answers with a value or a sentence: a Result<OrderedJson> for a record
    // whose members keep the order the body set them in, a Result<Json> for a free value,
    // which reaches the page in byte order of its names. It runs on a task thread of its own
    // for as long as it runs and may block (dialogs, child processes). Arguments that do not
    // decode answer the page with the argument error and the body does not run. Panics on a
    // name that is not an own command or a second registration. Start-up only, before the
    // first dispatch.
    template <CommandParams Params, CommandBody<Params> Body>
    void add(std::string_view name, Body body) {
        add_decoder(name, [body = std::move(body)](ArgumentReader& reader) -> Result<OrderedJson> {
            Params params{};
            params.read_fields(reader);
            if (!reader)
                return make_error(reader.error_sentence());
            return as_answer(body(std::move(params)));
        });
    }

    // True when the name is a registered own command and its task was started (the answer
    // comes later, through the invoke's responder); false otherwise, and the invoke is
    // dropped unanswered for the bridge to answer. Returns at once. Any thread.
    bool dispatch(Invoke invoke) const;

    std::vector<std::string> registered() const;

    // A command as the table keeps it: decodes the arguments, runs the body, gives the answer.
    using Command = std::function<Result<OrderedJson>(ArgumentReader&)>;

private:
    void add_decoder(std::string_view name, Command command);

    std::map<std::string, Command, std::less<>> m_commands;
    TaskSpawner m_spawn;
    LogSink m_log;
};

// The answer to a call whose command is not known (the name escaped as in the ACL refusal).
std::string command_not_found(std::string_view name);

// The answer to a call whose task failed fatally.
std::string command_failed(std::string_view name);

// Runs one call to its answer on the calling thread: decodes, runs the body, answers. A panic
// or an argument error still answers the page; a panic's line goes to `log`. The dispatcher's
// task body.
void run_command(const Dispatcher::Command& command, Invoke invoke, const LogSink& log);

} // namespace corvantile
