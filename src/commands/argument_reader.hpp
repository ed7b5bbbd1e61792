#pragma once

#include "base/field_reader.hpp"
#include "platform/page_call.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvantile {

// Turns a channel reference found among a call's arguments into a live channel; null when
// the reference is not one the framework knows.
using OpenChannel = std::function<std::shared_ptr<Channel>(const Json& reference)>;

// The field reader over one call's arguments (an object keyed by argument name), which also
// reads channel fields: a callback the page passed arrives as {"__channel__": <id>} and is
// handed to the body as a live channel.
class ArgumentReader : public FieldReader {
public:
    ArgumentReader(std::string command, const Json& args, OpenChannel open_channel)
        : FieldReader(args, "a JSON object"), m_command(std::move(command)),
          m_open_channel(std::move(open_channel)) {}

    using FieldReader::required;
    bool required(std::string_view key, std::shared_ptr<Channel>& out);

    // The page's argument error for the first field that failed. Only after a failure.
    std::string error_sentence() const;

private:
    std::string m_command;
    OpenChannel m_open_channel;
};

// The page's argument error: "invalid args `<key>` for command `<command>`: <message>", or
// without the key when no one argument is to blame (the text was not strict JSON). The message
// is one of the field reader's sentences.
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view message);

} // namespace corvantile
