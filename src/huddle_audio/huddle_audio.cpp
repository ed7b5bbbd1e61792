#include "huddle_audio/huddle_audio.hpp"

namespace corvantile {

HuddleAudio::~HuddleAudio() = default;

void HuddleAudio::observe(LifecycleEvent event, const LaunchServices& launch) {
    leave_huddle(*this, std::string(lifecycle_reason(event)), launch.spawn);
}

void HuddleAudio::close_huddle_session(const std::string&) {}

void leave_huddle(HuddleAudio& huddle, const std::string& reason, const TaskSpawner& spawn) {
    // The huddle object belongs to the launch, which is never destroyed: the task may use it
    // even after the event loop has ended.
    spawn("leave huddle", [&huddle, reason] { huddle.close_huddle_session(reason); });
}

} // namespace corvantile
