#include "config/update_source.hpp"

#include "config/build_settings.hpp"

#include <cstdlib>

namespace corvantile {
namespace {
// A test build may take each value from the update round trip's own server and key pair.
std::string built_or_test([[maybe_unused]] const char* variable, std::string_view built) {
#ifdef CORVANTILE_TEST_UPDATE_OVERRIDE
    if (const char* text = std::getenv(variable))
        return text;
#endif
    return std::string(built);
}
} // namespace

UpdateSource update_source() {
    return {built_or_test("CORVANTILE_TEST_UPDATE_ENDPOINT", build::kUpdateEndpoint),
            built_or_test("CORVANTILE_TEST_UPDATE_PUBKEY", build::kUpdatePubkey),
            built_or_test("CORVANTILE_TEST_UPDATE_CA_FILE", "")};
}

} // namespace corvantile
