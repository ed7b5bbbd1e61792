#pragma once

#include "platform/room_client.hpp"

namespace corvantile {

// The room client of a build or a machine without one: no audio device, no room.
class NoRoomClient : public RoomClient {
public:
    explicit NoRoomClient(std::string why = "room client unavailable") : m_why(std::move(why)) {}
    Result<PlatformAudioHandle> obtain_platform_audio() override {
        return make_error("Failed to initialize platform audio");
    }
    Result<ConnectedRoom> connect(const std::string&, const std::string&,
                                  const RoomOptions&) override {
        return make_error(m_why);
    }

private:
    std::string m_why;
};

} // namespace corvantile
