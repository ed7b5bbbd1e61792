#pragma once

// The sound clients of a test process (the room library's, the platform audio's, pactl) keep
// their cookie and runtime folder in a folder of the process's own, removed when the tests end:
// without a session's runtime folder, the sound library would make them in the home folder
// and /tmp and leave them there. Included by any test source of a binary whose code opens a
// sound client; the environment registers once per binary.
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace corvantile::test_support {

class PrivateSoundClients : public ::testing::Environment {
public:
    void SetUp() override {
        m_dir.emplace();
        m_cookie.emplace("PULSE_COOKIE", m_dir->path() + "/cookie");
        m_runtime.emplace("PULSE_RUNTIME_PATH", m_dir->path());
    }
    void TearDown() override {
        m_runtime.reset();
        m_cookie.reset();
        m_dir.reset();
    }

private:
    std::optional<TempDir> m_dir;
    std::optional<ScopedEnv> m_cookie;
    std::optional<ScopedEnv> m_runtime;
};

inline ::testing::Environment* const kPrivateSoundClients =
    ::testing::AddGlobalTestEnvironment(new PrivateSoundClients);

} // namespace corvantile::test_support
