#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace corvantile {

// The format of every stream: interleaved stereo frames (left, then right) of 32-bit floats at
// 48,000 frames per second.
inline constexpr int kAudioOutRate = 48'000;
inline constexpr int kAudioOutChannels = 2;

// One output stream to the desktop's sound server, fed by a source of our own (the interface
// sounds' mixer). Connecting is slow and may fail, so it happens once, at open; pausing keeps
// the connection and only stops the stream from asking for frames.
//
// Any thread, one at a time (the interface sounds' engine thread owns it). The source is
// called on the backend's own audio thread, possibly while open, resume or pause runs.
class AudioOut {
public:
    // Fills every sample of `interleaved` (an even count: frames * 2). Must not block.
    using Source = std::function<void(std::span<float> interleaved)>;

    virtual ~AudioOut() = default;

    // Connects the stream, paused, with `source` feeding it once it plays. A second open
    // replaces the source. The error is a sentence for the log.
    virtual Result<void> open(Source source) = 0;
    // Lets an open stream play (asks the source for frames from now on). Opens it again first
    // when the sound server dropped it. The error is a sentence for the log.
    virtual Result<void> resume() = 0;
    // Stops asking the source for frames; the connection stays. Nothing when not open.
    virtual void pause() = 0;
    // Open and not paused.
    virtual bool is_running() const = 0;
    // Disconnects the stream; once it returns the source is never called again. Nothing when
    // not open.
    virtual void close() = 0;
};

namespace platform {
// The audio output of this build's desktop backend (chosen in CMake), not yet connected.
std::unique_ptr<AudioOut> make_desktop_audio_out();
} // namespace platform

} // namespace corvantile
