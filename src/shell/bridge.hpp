#pragma once

#include "commands/dispatcher.hpp"
#include "config/capabilities.hpp"

#include <functional>
#include <string>

namespace corvantile {

// One call as the page's bridge script posts it.
struct BridgeMessage {
    std::string key;          // the per-launch invoke key
    std::string page_url;     // the calling document's address, captured at document start
    std::string window_label; // the window whose web view received it
    std::string command;
    std::variant<Json, std::string> payload;
};

// Framework commands (the window group's) are handled by the GUI layer: it returns false for
// a command it does not have.
using FrameworkHandler = std::function<bool(std::string_view command, Responder& respond)>;

// The native half of the page bridge, free of any toolkit: invoke key, capability table,
// dispatcher, and an answer for every call.
class BridgeCore {
public:
    BridgeCore(std::string invoke_key, const CapabilityTable* capabilities,
               const Dispatcher* dispatcher, FrameworkHandler framework = {})
        : m_key(std::move(invoke_key)), m_capabilities(capabilities), m_dispatcher(dispatcher),
          m_framework(std::move(framework)) {}

    // Checks and routes one call. `respond` is called exactly once: at once for a refused or
    // unknown call, later from the command's task otherwise. Main thread (it never blocks).
    void handle(BridgeMessage message, OpenChannel open_channel, Responder respond) const;

    // Decodes one message as the bridge script posts it — a JSON object
    // {"key": text, "url": text, "cmd": text, "args": text holding the arguments' JSON} — and
    // handles it. Arguments that are not strict JSON (a key given twice, trailing text) refuse
    // the call with an argument error; the command never runs. Main thread.
    void handle_posted(std::string_view posted, std::string window_label, OpenChannel open_channel,
                       Responder respond) const;

    const std::string& invoke_key() const { return m_key; }

private:
    std::string m_key;
    const CapabilityTable* m_capabilities;
    const Dispatcher* m_dispatcher;
    FrameworkHandler m_framework;
};

// A fresh per-launch invoke key: 32 bytes from the system's entropy source, in hex. Panics
// when the entropy source fails.
std::string make_invoke_key();

// The answer to a call without the right invoke key.
inline constexpr std::string_view kInvalidKey = "invalid invoke key";

} // namespace corvantile
