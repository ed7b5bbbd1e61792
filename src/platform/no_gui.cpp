#include "platform/app.hpp"
#include "platform/https_client.hpp"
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

// Nor an https client: the updater is not available.
std::unique_ptr<HttpsClient> make_https_client(HttpsClientSettings) {
    return nullptr;
}

} // namespace corvantile
