#pragma once

#include <string>

namespace corvantile {

// Where updates come from and what vouches for them: the build's update manifest address and
// signing key, and the system's certificates for the update host. Nothing is read from the
// environment, save in a test build made with CORVANTILE_TEST_UPDATE_OVERRIDE, where
// CORVANTILE_TEST_UPDATE_ENDPOINT, CORVANTILE_TEST_UPDATE_PUBKEY and
// CORVANTILE_TEST_UPDATE_CA_FILE replace each its own value when set.
struct UpdateSource {
    std::string endpoint;
    std::string public_key;
    // The certificates (PEM) trusted for the update host; empty: the system's.
    std::string ca_file;
};

UpdateSource update_source();

} // namespace corvantile
