#pragma once

#include "base/task.hpp"

#include <string>

namespace corvantile {

// Huddle audio as the rest of the application sees it. The base class is the build without
// huddle audio: there is never a call to close.
class HuddleAudio {
public:
    virtual ~HuddleAudio();
    // Closes the current call, if there is one; `reason` says why ("new document", "window
    // destroyed", "exit"). May block. Any thread.
    virtual void close_huddle_session(const std::string& reason);
};

// Ends the current huddle without waiting: closes it on a task of its own. Any thread.
void leave_huddle(HuddleAudio& huddle, const std::string& reason,
                  const TaskSpawner& spawn = spawn_detached);

} // namespace corvantile
