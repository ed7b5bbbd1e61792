#pragma once

#include "agent_runs/agent_runs.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "commands/subsystem.hpp"
#include "downloads/downloads.hpp"
#include "huddle_audio/huddle_audio.hpp"
#include "navigation/navigation.hpp"
#include "notifications/notifications.hpp"
#include "now_playing/now_playing.hpp"
#include "platform/app_on_main.hpp"
#include "platform/dialog_waiter.hpp"
#include "push/push.hpp"
#include "remote_access/remote_access.hpp"
#include "shell/call_gate.hpp"
#include "shell/lifecycle.hpp"
#include "shell/main_window.hpp"
#include "shell/page_load.hpp"
#include "updates/updates.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvantile {

// One object per subsystem, each behind its interface and each a Subsystem (the one contract:
// commands, attach, lifecycle). A member starts as its interface's do-nothing base, the
// subsystem as a build without it; the composition root (install_subsystems) puts in the ones
// this build has, and a test puts in its own where it watches or changes one.
struct Subsystems {
    std::unique_ptr<AgentRuns> agent_runs = std::make_unique<AgentRuns>();
    std::unique_ptr<HuddleAudio> huddle_audio = std::make_unique<HuddleAudio>();
    std::unique_ptr<Notifications> notifications = std::make_unique<Notifications>();
    // The page's notification commands, posting through whichever `notifications` the launch
    // has when they run.
    std::unique_ptr<Subsystem> notification_commands = std::make_unique<Subsystem>();
    std::unique_ptr<Push> push = std::make_unique<Push>();
    std::unique_ptr<Updates> updates = std::make_unique<Updates>();
    std::unique_ptr<NowPlaying> now_playing = std::make_unique<NowPlaying>();
    std::unique_ptr<Downloads> downloads = std::make_unique<Downloads>();
    std::unique_ptr<RemoteAccess> remote_access = std::make_unique<RemoteAccess>();
    std::unique_ptr<Navigation> navigation = std::make_unique<Navigation>();
    // Interface sounds, the web views' caches and the page's launcher icon: subsystems the
    // shell only registers and attaches (every build's composition root puts them in).
    std::unique_ptr<Subsystem> ui_sound = std::make_unique<Subsystem>();
    std::unique_ptr<Subsystem> web_cache = std::make_unique<Subsystem>();
    std::unique_ptr<Subsystem> launcher_icon = std::make_unique<Subsystem>();

    // Every subsystem, in the launch's order: their commands register and the lifecycle
    // reaches them in this order (runs are stopped before the huddle is left).
    std::vector<Subsystem*> all() const;
};

// What the shell knows about the main window's page.
struct MainPage {
    // Whether the page has finished loading its current document: written by
    // handle_page_load and handle_web_process_ended, read by whatever hands the page a script
    // (deep links, notification clicks, Reload). Main thread writes; any thread reads.
    std::atomic<bool> page_ready{false};
    WebProcessRecovery web_process;
    // The title-bar inset measured at launch, and the full-screen state last written.
    std::uint32_t titlebar_inset = kDefaultTitlebarInset;
    InsetMemory inset_memory;
};

// What the application's event handlers need for the whole launch.
struct LaunchState {
    Subsystems subsystems;
    Lifecycle lifecycle;
    MainPage main_page;
    // Starts the tasks the handlers leave running (the huddle's close, the stale-file sweep).
    TaskSpawner spawn = spawn_detached;
    // Takes the handlers' and set-up's log lines.
    LogSink log = app_log_sink();
    // The running application for command tasks: from set-up until the event loop ends.
    AppOnMain app_on_main;
    // The application's dialogs for command tasks, from set-up on.
    DialogWaiter dialogs;
    // The page's calls: the window may load before set-up has run its steps before the main
    // window; calls wait here until it has.
    CallGate page_calls;

    // What the launch lends each subsystem (commands, lifecycle).
    LaunchServices services() { return {app_on_main, dialogs, log, spawn}; }
};

// Adds the observer of a new document, the window destroyed and exit: each subsystem is told
// in the launch's order (every run is stopped, then the huddle is left with the event's
// reason). After the subsystems are in place.
void observe_lifecycle(LaunchState& state);

// Each subsystem registers its commands with the launch's services. Start-up only, after the
// subsystems are in place.
void register_subsystem_commands(Dispatcher& dispatcher, LaunchState& state);

} // namespace corvantile
