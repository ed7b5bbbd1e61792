#include "platform/no_room_client.hpp"

namespace corvantile {

std::unique_ptr<RoomClient> make_room_client() {
    return std::make_unique<NoRoomClient>();
}

} // namespace corvantile
