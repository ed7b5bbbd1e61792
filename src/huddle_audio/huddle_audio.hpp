#pragma once

#include "base/task.hpp"
#include "commands/subsystem.hpp"

#include <memory>
#include <string>

namespace corvantile {

class RoomClient;
struct HuddleAudioState;

// Huddle audio as the rest of the application sees it. The base class is the build without
// huddle audio: there is never a call to close, and no command state.
class HuddleAudio : public Subsystem {
public:
    ~HuddleAudio() override;
    // Every lifecycle event leaves the huddle with the event's reason (leave_huddle, on a task
    // of `launch.spawn`). Main thread.
    void observe(LifecycleEvent event, const LaunchServices& launch) override;
    // Closes the current call, if there is one; `reason` says why ("new document", "window
    // destroyed", "exit"). May block. Any thread.
    virtual void close_huddle_session(const std::string& reason);
    // The state the huddle's commands share, or none in a build without huddle audio.
    virtual HuddleAudioState* state() { return nullptr; }
};

// Huddle audio with the room client of this build.
class RoomHuddleAudio : public HuddleAudio {
public:
    explicit RoomHuddleAudio(std::shared_ptr<RoomClient> rooms);
    ~RoomHuddleAudio() override;
    void close_huddle_session(const std::string& reason) override;
    HuddleAudioState* state() override { return m_state.get(); }
    // The huddle's commands, with this build's state (huddle_audio_commands.cpp).
    void register_commands(Dispatcher& dispatcher, const LaunchServices& launch) override;

private:
    std::unique_ptr<HuddleAudioState> m_state;
};

// Ends the current huddle without waiting: closes it on a task of its own. Any thread.
void leave_huddle(HuddleAudio& huddle, const std::string& reason,
                  const TaskSpawner& spawn = spawn_detached);

} // namespace corvantile
