#pragma once

#include "base/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace corvantile {

// The sound server's view of this process's own streams. The room client library records and
// plays through ordinary PulseAudio streams but cannot choose a PulseAudio device (it lists
// them without ids); the sound server itself can move a running stream to any source or sink.

enum class StreamDirection { recording, playout };

// Moves every stream of this process in `direction` to the source (recording) or sink
// (playout) that `description` names: the description the library lists it by, or
// "default: <description>" for the server's default. A device that matches nothing is the
// error "Device not found"; with no stream running the device is only looked up, unless
// `stream_starting` says one is on its way (the library starts its streams on threads of its
// own, a moment after it answered): then it is waited for, and moved. Connects to the server
// PULSE_SERVER names (the default one without it) and gives up after `limit` in all.
// Blocking; any thread.
Result<void> move_own_streams(StreamDirection direction, const std::string& description,
                              bool stream_starting = false,
                              std::chrono::milliseconds limit = std::chrono::seconds(5));

// Whether the sound server PULSE_SERVER names (the default one without it) has a client of this
// process whose application name is `application`: a library's own connection to the server,
// which a restarted server no longer has. An error when the server does not answer within
// `limit`. Blocking; any thread.
Result<bool> own_client_connected(const std::string& application,
                                  std::chrono::milliseconds limit = std::chrono::seconds(2));

// A connection of its own to the sound server, held to learn when the server goes away.
class SoundServerWatch {
public:
    virtual ~SoundServerWatch() = default;
};

// Connects to the sound server PULSE_SERVER names (the default one without it) and returns at
// once. Once the connection is up, `lost` runs exactly once if it ends while the watch lives:
// the server stopped, restarted or crashed. It runs on the watch's own thread, which it must
// neither block for long nor destroy the watch from. A server that never answers calls nothing.
// The error when the sound server's library cannot be loaded. Any thread; destroying the watch
// stops it and waits for a `lost` under way.
Result<std::unique_ptr<SoundServerWatch>> watch_sound_server(std::function<void()> lost);

} // namespace corvantile
