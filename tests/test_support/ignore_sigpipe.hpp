#pragma once

// The desktop ignores SIGPIPE from its first line on (prepare_process), so a write to a child
// that ended before reading fails instead of ending the application. A test binary that
// includes this runs in such a process too: the setting is made once, before any test.
#include <csignal>
#include <gtest/gtest.h>

namespace corvantile::test_support {

class IgnoreSigpipe : public ::testing::Environment {
public:
    void SetUp() override {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(::sigaction(SIGPIPE, &ignore, nullptr), 0);
    }
};

// One registration for the whole binary, however many of its files include this.
inline ::testing::Environment* const kIgnoreSigpipe =
    ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

} // namespace corvantile::test_support
