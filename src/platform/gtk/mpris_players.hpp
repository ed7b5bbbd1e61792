#pragma once

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/media_players.hpp"

#include <chrono>
#include <gio/gio.h>

namespace corvantile::platform::gtk {

// The music players over MPRIS on the session bus. Only names already on the bus are asked
// (every call is made with NO_AUTO_START, so asking never starts a player), each call waits at
// most `call_limit`, and only Spotify and the allowlisted music players are asked at all.
// GDBus calls are safe from any thread: the poller's thread makes them.
class MprisPlayers final : public corvantile::MediaPlayers {
public:
    // `connection`: the session bus (null: no bus, nothing ever plays).
    explicit MprisPlayers(GDBusConnection* connection,
                          std::chrono::milliseconds call_limit = std::chrono::seconds(1));

    std::optional<PlayerReport> now_playing() override;

private:
    GObjectPtr<GDBusConnection> m_connection;
    std::chrono::milliseconds m_call_limit;
};

} // namespace corvantile::platform::gtk
