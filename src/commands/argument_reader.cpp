/*
 * Reads channel arguments and words the argument errors. A failed check records its key and
 * message through fail(), and error_sentence() later joins them with the command name.
 */
#include "commands/argument_reader.hpp"

namespace corvantile {

namespace {
constexpr std::string_view kChannelExpected = "a channel callback";
} // namespace

bool ArgumentReader::required(std::string_view key, std::shared_ptr<Channel>& out) {
    const Json* value = find(key);
    // Also stops when an earlier field has already failed, so that first error is the one
    // reported.
    if (!ok())
        return false;
    if (!value) {
        fail(key, missing_field(key));
        return false;
    }
    if (!value->is_object()) {
        fail(key, invalid_type(*value, kChannelExpected));
        return false;
    }
    auto id = value->find(kChannelKey);
    std::shared_ptr<Channel> channel;
    // An id such as -1, 1.5 or "7" is refused without calling the opener, which gets the whole
    // reference object, not just the id.
    if (id != value->end() && id->is_number_unsigned() && m_open_channel)
        channel = m_open_channel(*value);
    if (!channel) {
        fail(key, invalid_value(*value, kChannelExpected));
        return false;
    }
    out = std::move(channel);
    return true;
}

std::string ArgumentReader::error_sentence() const {
    if (!error())
        return {};
    return argument_error(m_command, error()->key, error()->message);
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view message) {
    std::string sentence = "invalid args ";
    // With key `id` the sentence starts "invalid args `id` for command"; an empty key leaves out
    // the backticks too.
    if (!key.empty())
        sentence += "`" + std::string(key) + "` ";
    return sentence + "for command `" + std::string(command) + "`: " + std::string(message);
}

} // namespace corvantile
