#pragma once

#include "base/log.hpp"
#include "base/result.hpp"
#include "commands/subsystem.hpp"
#include "platform/audio_out.hpp"
#include "ui_sound/ui_sound_registry.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvantile {

struct UiSoundLimits {
    // How long a load waits for the engine's answer.
    std::chrono::milliseconds answer_wait{5'000};
    // How long the engine thread waits for a message before it pauses the output.
    std::chrono::milliseconds idle{120'000};
    // How many messages wait for the engine thread at most. Past that the oldest waiting
    // play is dropped for a new play, and a load is refused ("native ui sound did not
    // answer"), so a held-up engine gathers no backlog and no command waits behind one.
    std::size_t queue = 32;
};

struct UiSoundMessage;

// Starts the engine thread running `body`; the error is the system's reason.
using UiSoundThreadStarter = std::function<Result<void>(std::function<void()> body)>;

// A thread named "ui-sound" with a 2 MiB stack, detached.
Result<void> start_ui_sound_thread(std::function<void()> body);

// Interface sounds: sounds the page loads once and then plays by id, mixed on one output
// stream by an engine that lives on a thread of its own, started by the first command.
// Commands validate and convert on their own task; the engine thread takes their messages one
// at a time, in order. Log lines end with "(T-1768)".
class UiSound : public Subsystem {
public:
    explicit UiSound(LogSink log = app_log_sink(), UiSoundLimits limits = {},
                     UiSoundThreadStarter start_thread = start_ui_sound_thread);
    // Ends the engine thread (its output closed) and waits for it. The application never
    // does this: its engine lives until the process ends.
    ~UiSound() override;
    // play_ui_sound and the sound registrations (ui_sound_commands.cpp).
    void register_commands(Dispatcher& dispatcher, const LaunchServices& launch) override;
    UiSound(const UiSound&) = delete;
    UiSound& operator=(const UiSound&) = delete;

    // The output the engine plays on. Before the first command; `out` lives as long as the
    // process (or this object).
    void use_audio_out(AudioOut& out);
    // Plays on the application's output from the main window's start on.
    void attach(platform::App& app) override;

    // ui_sound_load: validates the sound and waits (up to the answer wait) for the engine to
    // keep it. Blocks its task. Any thread.
    Result<void> load(const std::string& id, const std::string& pcm);

    // ui_sound_play: hands the play to the engine without waiting for the sound. Any thread.
    Result<void> play(const std::string& id, double gain);

    const UiSoundRegistry& registry() const;

    struct Shared;

private:
    Result<void> send(UiSoundMessage message);

    UiSoundLimits m_limits;
    UiSoundThreadStarter m_start_thread;
    std::shared_ptr<Shared> m_shared;
    // The engine slot: filled once, at the first send, with the running thread or the mark
    // that it could not be started.
    std::once_flag m_start_once;
    bool m_started = false;
};

} // namespace corvantile
