#pragma once

// The one sound server of a test process that loads the room client library, started before
// the first test and stopped after the last, its address in PULSE_SERVER all along. One for
// the process because the library's audio device module is: it connects to the sound server
// that PULSE_SERVER names when the library first makes it (at the first platform audio or room
// of the process), and once a room has connected the library keeps that module until the
// process ends, every handle of the room given back or not (measured with the pinned library:
// its runtime is made once and never dropped after a room). A sound server per test would leave
// every later test of a whole-binary run with a module tied to a sound server that has gone
// (whose calls the room client refuses, and whose capture and playout would hang); the
// application's sound server stays put. A test of a sound server restart runs its calls in a
// process of its own (room_server_test.cpp). Included by every test source of such a binary;
// the environment registers once per binary.
#include "test_support/null_sound_server.hpp"
#include "test_support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace corvantile::test_support {

class ProcessSoundServer : public ::testing::Environment {
public:
    void SetUp() override {
        m_server.emplace();
        m_address.emplace("PULSE_SERVER", m_server->address);
    }
    void TearDown() override {
        m_address.reset();
        m_server.reset();
    }
    // Between the first test's start and the last one's end.
    NullSoundServer& server() { return *m_server; }

private:
    std::optional<NullSoundServer> m_server;
    std::optional<ScopedEnv> m_address;
};

inline ProcessSoundServer* const kProcessSoundServer = [] {
    auto* environment = new ProcessSoundServer;
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}();

// The process's sound server, for a test.
inline NullSoundServer& process_sound_server() {
    return kProcessSoundServer->server();
}

} // namespace corvantile::test_support
