/*
 * Checks each call the page posts and routes it to the framework handler or the dispatcher.
 * handle_posted turns the posted text into a message for handle, which tests the invoke key, then
 * the capability table, and only then looks for something to run. A call refused here is answered
 * at once through the responder; an accepted one leaves the answer to whatever takes it.
 */
#include "shell/bridge.hpp"

#include "base/panic.hpp"
#include "base/secrets.hpp"

namespace corvantile {

std::string make_invoke_key() {
    auto key = random_hex(32);
    if (!key)
        panic("the system's entropy source failed");
    return *key;
}

void BridgeCore::handle(BridgeMessage message, OpenChannel open_channel, Responder respond) const {
    // The empty test matters because an object built without a key would otherwise match a message
    // with an empty one.
    if (m_key.empty() || !same_secret(message.key, m_key)) {
        respond(make_error(std::string(kInvalidKey)));
        return;
    }
    auto allowed =
        m_capabilities->check(message.command, CallSource{message.window_label, message.page_url});
    if (!allowed) {
        respond(make_error(allowed.error()));
        return;
    }
    if (m_framework && m_framework(message.command, respond))
        return;
    // `respond` is copied, not moved, because it is still needed below when no command has that
    // name.
    Invoke invoke{message.command, std::move(message.payload), std::move(open_channel), respond};
    if (!m_dispatcher->dispatch(std::move(invoke)))
        respond(make_error(command_not_found(message.command)));
}

void BridgeCore::handle_posted(std::string_view posted, std::string window_label,
                               OpenChannel open_channel, Responder respond) const {
    auto envelope = parse_strict(posted);
    // The returned pointer leads into `envelope` and is null for a missing or non-text field.
    auto text_field = [&](const char* name) -> const std::string* {
        if (!envelope || !envelope->is_object())
            return nullptr;
        auto it = envelope->find(name);
        return it != envelope->end() && it->is_string() ? &it->get_ref<const std::string&>()
                                                        : nullptr;
    };
    const std::string* key = text_field("key");
    const std::string* url = text_field("url");
    const std::string* cmd = text_field("cmd");
    const std::string* args = text_field("args");
    if (!key || !url || !cmd || !args) {
        respond(make_error("malformed bridge message"));
        return;
    }
    // The payload is a placeholder until the arguments have parsed.
    BridgeMessage message{*key, *url, std::move(window_label), *cmd, Json::object()};
    auto parsed_args = parse_strict(*args);
    if (!parsed_args) {
        // Checked before anything else would run, but answered only to a caller that passes
        // the key and capability checks, so a refused caller learns nothing more.
        if (!same_secret(message.key, m_key) ||
            !m_capabilities->check(message.command, {message.window_label, message.page_url})) {
            // handle repeats the failed check and sends its refusal, so the caller hears nothing
            // about the arguments.
            handle(std::move(message), std::move(open_channel), std::move(respond));
            return;
        }
        respond(make_error(argument_error(message.command, "", parsed_args.error())));
        return;
    }
    message.payload = std::move(parsed_args.value());
    handle(std::move(message), std::move(open_channel), std::move(respond));
}

} // namespace corvantile
