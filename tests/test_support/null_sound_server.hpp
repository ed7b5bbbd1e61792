#pragma once

// A PulseAudio server of the test's own, on a socket in a temp folder, with one null sink
// ("huddle_sink", described "Huddle-Test-Speaker") and null sources ("huddle_source",
// "Huddle-Test-Mic", and "huddle_source_b", "Huddle-Test-Mic-B"): the sound server of the huddle
// tests. Its address goes to PULSE_SERVER.
#include "base/child_process.hpp"
#include "test_support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace corvantile::test_support {

class NullSoundServer {
public:
    NullSoundServer() {
        const std::string socket = m_dir.path() + "/native";
        ChildCommand command("pulseaudio");
        command
            .args({"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disable-shm", "-L",
                   "module-null-sink sink_name=huddle_sink "
                   "sink_properties=device.description=Huddle-Test-Speaker",
                   "-L", "module-null-source source_name=huddle_source description=Huddle-Test-Mic",
                   "-L",
                   "module-null-source source_name=huddle_source_b description=Huddle-Test-Mic-B",
                   "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"})
            .set_env("HOME", m_dir.path())
            .set_env("XDG_RUNTIME_DIR", m_dir.path());
        auto child = Child::spawn(command);
        EXPECT_TRUE(child) << child.error();
        if (child)
            m_server.emplace(std::move(*child));
        // The socket comes last, after every device exists.
        for (int i = 0; i < 2000 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        address = "unix:" + socket;
    }
    std::string address;

private:
    TempDir m_dir;
    std::optional<Child> m_server;
};

} // namespace corvantile::test_support
