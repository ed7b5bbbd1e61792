#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

// One web process's connection, as far as an answer needs it. Any thread.
class BridgeConnection {
public:
    virtual ~BridgeConnection() = default;
    // Queues the answer to call `id` and sends what the socket takes at once; the main loop
    // sends the rest. Never waits on the web process.
    virtual void answer(std::uint64_t id, bool ok, std::string_view text) = 0;
};

// A call that came through the socket, for the page whose engine id is `page`.
using SocketCallHandler =
    std::function<void(std::uint64_t page, std::string_view text,
                       std::shared_ptr<BridgeConnection> from, std::uint64_t id)>;

// Sets up the page bridge's socket and has every web process of `context` load the bridge's
// extension, which connects to it. Calls go to `calls` on the main thread. Without the
// extension or the socket, the page bridge keeps the engine's script messages: that is logged
// and nothing else changes. Main thread, once per process, before the context's first web
// process starts.
void serve_bridge_socket(WebKitWebContext* context, SocketCallHandler calls);

} // namespace corvantile::platform::gtk
