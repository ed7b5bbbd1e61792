#include "platform/app.hpp"
#include "platform/https_client.hpp"

namespace corvantile::platform {

// A build without the GUI has no framework: the application logs its launch and stops.
std::unique_ptr<Framework> make_framework() {
    return nullptr;
}

} // namespace corvantile::platform

namespace corvantile {

// Nor an https client: the updater is not available.
std::unique_ptr<HttpsClient> make_https_client(HttpsClientSettings) {
    return nullptr;
}

} // namespace corvantile
