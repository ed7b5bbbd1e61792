#pragma once

// What the framework hands over with each page call besides its text: the way to answer it,
// and live channels for the callbacks the page passed. The framework implements both; the
// command bodies use them.

#include "base/json.hpp"
#include "base/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace corvantile {

// A channel to the page: the native end of an `onEvent` callback. Messages arrive in the
// order they were sent. Any thread.
class Channel {
public:
    virtual ~Channel() = default;
    virtual void send(const Json& message) = 0;
    // Sends a message already written as compact JSON, keeping its members in the order they
    // were written (records with declared fields). The page's channel passes the text on as
    // it is; this default reads it back, which puts the members in byte order.
    virtual void send_text(std::string message_json) {
        Json value = Json::parse(message_json, nullptr, false);
        if (!value.is_discarded())
            send(value);
    }
};

// The page's answer to one call: a JSON value, or one sentence as the error. The value is
// written for the page with its members in the order they were set, so a record arrives in its
// declared order and a free value (made as Json) in byte order of its names. Called exactly
// once, from any thread.
using Responder = std::function<void(Result<OrderedJson>)>;

// The key under which the page script passes a channel reference: {"__channel__": <id>}.
inline constexpr std::string_view kChannelKey = "__channel__";

} // namespace corvantile
