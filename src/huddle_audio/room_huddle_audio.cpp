#include "huddle_audio/huddle_audio.hpp"
#include "huddle_audio/huddle_session.hpp"

namespace corvantile {

// Apart from the base class, so that what links only the interface (the shell) does not take
// the room client's code with it.
RoomHuddleAudio::RoomHuddleAudio(std::shared_ptr<RoomClient> rooms)
    : m_state(std::make_unique<HuddleAudioState>(std::move(rooms))) {}

RoomHuddleAudio::~RoomHuddleAudio() = default;

void RoomHuddleAudio::close_huddle_session(const std::string& reason) {
    corvantile::close_huddle_session(*m_state, reason);
}

} // namespace corvantile
