#pragma once

#include "base/log.hpp"
#include "base/task.hpp"

#include <string_view>

namespace corvantile {

class AppOnMain;
class DialogWaiter;
class Dispatcher;
namespace platform {
class App;
} // namespace platform

// The moments at which whatever the page started must stop.
enum class LifecycleEvent { new_document, window_destroyed, exit };

// The reason the huddle is left with: "new document", "window destroyed", "exit".
std::string_view lifecycle_reason(LifecycleEvent event);

// What the launch lends every subsystem for its commands and its lifecycle: the running
// application for command tasks, the application's dialogs, the log, and the spawner of the
// tasks a subsystem leaves running past an event. All of it lives as long as the launch.
struct LaunchServices {
    const AppOnMain& app_on_main;
    const DialogWaiter& dialogs;
    LogSink log;
    TaskSpawner spawn;
};

// The one contract between the application and each of its subsystems (agent runs, remote
// access, huddle audio, notifications, ...). The composition root builds every subsystem once
// and then, through this interface only:
// - asks each to register its commands: one `register_<subsystem>_commands(Dispatcher&, <its
//   state>&)` in the subsystem's own `*_commands.cpp`, whose typed `add<Params>` calls name
//   the command, its argument record and its body;
// - attaches each to the running application when the main window is built;
// - tells each about the lifecycle, in the order the launch keeps its subsystems.
// Every member does nothing by default, which is also the build without the subsystem: no
// command registered (its names stay free and are answered "not found"), nothing to stop.
class Subsystem {
public:
    virtual ~Subsystem();

    // Registers the subsystem's commands. Start-up only, before the first dispatch.
    virtual void register_commands(Dispatcher& dispatcher, const LaunchServices& launch);

    // The application is running: keep what the subsystem uses of it. Main thread, once, when
    // set-up builds the main window.
    virtual void attach(platform::App& app);

    // A new main document, the main window destroyed, or the application's exit: stop
    // whatever the page started. Main thread; must not block (long work goes to
    // `launch.spawn`).
    virtual void observe(LifecycleEvent event, const LaunchServices& launch);
};

} // namespace corvantile
