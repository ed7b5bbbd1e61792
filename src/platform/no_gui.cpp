#include "platform/app.hpp"
#include "platform/no_room_client.hpp"

namespace corvantile::platform {

// A build without the GUI has no framework: the application logs its launch and stops.
std::unique_ptr<Framework> make_framework() {
    return nullptr;
}

} // namespace corvantile::platform

namespace corvantile {

// Nor a room client library: a huddle cannot start.
std::unique_ptr<RoomClient> make_room_client() {
    return std::make_unique<NoRoomClient>();
}

} // namespace corvantile
