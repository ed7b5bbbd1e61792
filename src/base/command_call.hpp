#pragma once

#include "base/json.hpp"
#include "base/panic.hpp"
#include "base/result.hpp"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>

namespace corvantile {

// A channel to the page: the native end of an `onEvent` callback. Messages arrive in the
// order they were sent. Any thread.
class Channel {
public:
    virtual ~Channel() = default;
    virtual void send(const Json& message) = 0;
};

// The page's answer to one call: a JSON value, or one sentence as the error. Called exactly
// once, from any thread.
using Responder = std::function<void(Result<Json>)>;

// One page call as the bridge hands it over.
struct Invoke {
    std::string command;
    // The call's arguments: a JSON object, or raw bytes that were not JSON.
    std::variant<Json, std::string> payload;
    // Turns a channel reference found among the arguments into a live channel.
    std::function<std::shared_ptr<Channel>(const Json& reference)> open_channel;
    Responder respond;
};

// The managed states of the application, owned for the life of the process. Command bodies
// get them from here; the page never sends them.
class StateStore {
public:
    template <class T> void manage(std::shared_ptr<T> state) {
        m_states[std::type_index(typeid(T))] = std::move(state);
    }
    template <class T> T* find() const {
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

// A record that decodes itself strictly from page JSON, with errors naming the failing field.
template <class T>
concept PageDecodable = requires(const Json& j) {
    { T::from_page_json(j) } -> std::same_as<Result<T>>;
};

// Thrown inside a command task when an argument does not decode; the task answers the page
// with the argument error and the body does not run.
struct ArgumentError {
    std::string sentence;
};

// What a command body sees of its call: typed arguments, channels and managed states.
class CommandCall {
public:
    CommandCall(std::string command, const Json* args, std::string raw_payload,
                std::function<std::shared_ptr<Channel>(const Json&)> open_channel,
                const StateStore* states)
        : m_command(std::move(command)), m_args(args), m_raw(std::move(raw_payload)),
          m_open_channel(std::move(open_channel)), m_states(states) {}

    const std::string& command() const { return m_command; }

    // A required argument: missing, null or of the wrong type is an argument error.
    template <class T> T required(std::string_view key) const {
        const Json* value = lookup(key);
        if (!value || value->is_null())
            fail(key, "command " + m_command + " missing required key " + std::string(key));
        return decode<T>(key, *value);
    }

    // An optional argument: missing or null gives no value.
    template <class T> std::optional<T> optional(std::string_view key) const {
        const Json* value = lookup(key);
        if (!value || value->is_null())
            return std::nullopt;
        return decode<T>(key, *value);
    }

    // A channel argument (the page passed a callback).
    std::shared_ptr<Channel> channel(std::string_view key) const;

    // A managed state; panics when the application did not manage it.
    template <class T> T& state() const {
        T* found = m_states ? m_states->find<T>() : nullptr;
        if (!found)
            panic("state not managed");
        return *found;
    }

    [[noreturn]] void fail(std::string_view key, const std::string& message) const;

private:
    const Json* lookup(std::string_view key) const;

    template <class T> T decode(std::string_view key, const Json& value) const {
        if constexpr (PageDecodable<T>) {
            auto decoded = T::from_page_json(value);
            if (!decoded)
                fail(key, decoded.error());
            return std::move(decoded.value());
        } else {
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
                check_number<T>(key, value);
            try {
                return value.get<T>();
            } catch (const Json::exception& e) {
                fail(key, e.what());
            }
        }
    }

    // nlohmann converts any number to any arithmetic type (a negative to an unsigned, a
    // fraction to an integer, an out-of-range float to an int, which is undefined): a page
    // number must fit the argument's type as it stands.
    template <class T> void check_number(std::string_view key, const Json& value) const {
        if (!value.is_number())
            return; // the reader's own type error follows
        if constexpr (std::is_floating_point_v<T>) {
            // A double beyond a narrower type's range does not convert (undefined behaviour);
            // JSON numbers are always finite, so the comparison settles it.
            const double number = value.get<double>();
            if (number < double(std::numeric_limits<T>::lowest()) ||
                number > double(std::numeric_limits<T>::max()))
                fail(key, "expected a number from " + shortest(std::numeric_limits<T>::lowest()) +
                              " to " + shortest(std::numeric_limits<T>::max()));
        } else if constexpr (std::is_unsigned_v<T>) {
            if (!value.is_number_unsigned() ||
                value.get<std::uint64_t>() > std::numeric_limits<T>::max())
                fail(key, "expected an integer from 0 to " +
                              std::to_string(std::numeric_limits<T>::max()));
        } else {
            const bool fits =
                value.is_number_unsigned()
                    ? value.get<std::uint64_t>() <=
                          static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                    : value.is_number_integer() &&
                          value.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                          value.get<std::int64_t>() <= std::numeric_limits<T>::max();
            if (!fits)
                fail(key, "expected an integer from " +
                              std::to_string(std::numeric_limits<T>::min()) + " to " +
                              std::to_string(std::numeric_limits<T>::max()));
        }
    }

    template <class T> static std::string shortest(T number) {
        char text[64];
        const auto end = std::to_chars(std::begin(text), std::end(text), number).ptr;
        return std::string(text, end);
    }

    std::string m_command;
    const Json* m_args;
    std::string m_raw;
    std::function<std::shared_ptr<Channel>(const Json&)> m_open_channel;
    const StateStore* m_states;
};

// The argument error the page sees: it names the key, the command and the reader's message.
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view message);

// The key under which the page script passes a channel reference: {"__channel__": <id>}.
inline constexpr std::string_view kChannelKey = "__channel__";

} // namespace corvantile
