#include "platform/app.hpp"

namespace corvantile::platform {

// A build without the GUI has no framework: the application logs its launch and stops.
std::unique_ptr<Framework> make_framework() {
    return nullptr;
}

} // namespace corvantile::platform
