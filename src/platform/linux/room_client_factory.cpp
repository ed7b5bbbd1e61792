#include "platform/linux/livekit_room_client.hpp"

namespace corvantile {

std::unique_ptr<RoomClient> make_room_client() {
    // Nothing is loaded here: the library is opened when the first huddle obtains its audio.
    // The library's own log lines join the application log, without the tokens they quote.
    return std::make_unique<LiveKitRoomClient>(room_client_library_paths(), app_log_sink());
}

} // namespace corvantile
