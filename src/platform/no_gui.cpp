#include "platform/app.hpp"
#include "platform/autostart.hpp"
#include "platform/computer_name.hpp"
#include "platform/https_client.hpp"
#include "platform/no_room_client.hpp"
#include "platform/power_inhibitor.hpp"

namespace corvantile::platform {

// A build without the GUI has no framework: the application logs its launch and stops.
std::unique_ptr<Framework> make_framework() {
    return nullptr;
}

} // namespace corvantile::platform

namespace corvantile {

// Nor a room client library: a huddle cannot start.
std::unique_ptr<RoomClient> make_room_client() {
    return std::make_unique<NoRoomClient>();
}

// Nor an https client: the updater is not available.
std::unique_ptr<HttpsClient> make_https_client(HttpsClientSettings) {
    return nullptr;
}

namespace {

class NoPowerInhibitor : public PowerInhibitor {
public:
    Result<std::unique_ptr<PowerInhibition>> inhibit_idle_sleep(std::string_view) override {
        return make_error("this build cannot keep the computer awake");
    }
};

class NoAutostart : public Autostart {
public:
    Result<void> add(const AutostartEntry&) override {
        return make_error("this build has no login items");
    }
    void remove(std::string_view) override {}
};

class LocalComputerName : public ComputerName {
public:
    std::string computer_name() override { return local_computer_name(); }
};

} // namespace

// Nor the desktop's services: no keep-awake, no login items, the name from the local files.
std::unique_ptr<PowerInhibitor> make_power_inhibitor() {
    return std::make_unique<NoPowerInhibitor>();
}
std::unique_ptr<Autostart> make_autostart() {
    return std::make_unique<NoAutostart>();
}
std::unique_ptr<ComputerName> make_computer_name() {
    return std::make_unique<LocalComputerName>();
}

} // namespace corvantile
