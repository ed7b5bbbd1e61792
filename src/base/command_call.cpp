/*
 * Fetches a call's arguments by key for the typed readers in the header and turns each refusal
 * into a thrown ArgumentError, so a caller never goes on with a bad value.
 */
#include "base/command_call.hpp"

namespace corvantile {

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(message);
}

void CommandCall::fail(std::string_view key, const std::string& message) const {
    throw ArgumentError{argument_error(m_command, key, message)};
}

// An absent key gives a null pointer, but a JSON null gives a pointer to that null, so callers
// test for both. The result points into `*m_args`.
const Json* CommandCall::lookup(std::string_view key) const {
    if (!m_args) {
        // Raw bytes instead of a JSON object: no key can be read from them.
        fail(key, "command " + m_command + " expected a JSON object as arguments, got raw bytes");
    }
    if (!m_args->is_object())
        fail(key, "command " + m_command + " expected a JSON object as arguments");
    auto it = m_args->find(key);
    return it == m_args->end() ? nullptr : &*it;
}

std::shared_ptr<Channel> CommandCall::channel(std::string_view key) const {
    const Json* value = lookup(key);
    if (!value || value->is_null())
        fail(key, "command " + m_command + " missing required key " + std::string(key));
    // `contains` must come before `[]`, which on a const object needs the key to exist. A parsed
    // id of 7 passes; -1, 7.5 and "7" do not.
    if (!value->is_object() || !value->contains(kChannelKey) ||
        !(*value)[std::string(kChannelKey)].is_number_unsigned() || !m_open_channel)
        fail(key, "expected a channel callback");
    auto channel = m_open_channel(*value);
    if (!channel)
        fail(key, "expected a channel callback");
    return channel;
}

} // namespace corvantile
