#pragma once

// GIO's settings of a test process are kept in memory. The network stack reads the desktop's
// proxy settings through them: the desktop's own store (dconf), without a session runtime
// folder, would leave its flag file in the home folder's cache, and the tests would read the
// developer's own settings. Included by any test source of a binary whose code makes HTTPS
// requests; the environment registers once per binary and is set before the first request
// picks the store; the programs the tests start inherit it.
#include "test_support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace corvantile::test_support {

class PrivateSettings : public ::testing::Environment {
public:
    void SetUp() override { m_backend.emplace("GSETTINGS_BACKEND", "memory"); }
    void TearDown() override { m_backend.reset(); }

private:
    std::optional<ScopedEnv> m_backend;
};

inline ::testing::Environment* const kPrivateSettings =
    ::testing::AddGlobalTestEnvironment(new PrivateSettings);

} // namespace corvantile::test_support
