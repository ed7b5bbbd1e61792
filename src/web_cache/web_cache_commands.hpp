#pragma once

#include "commands/dispatcher.hpp"
#include "commands/subsystem.hpp"
#include "platform/app_on_main.hpp"

namespace corvantile {

// The web views' caches as a subsystem: it only serves `clear_web_cache`.
class WebCache : public Subsystem {
public:
    void register_commands(Dispatcher& dispatcher, const LaunchServices& launch) override;
};

// Registers `clear_web_cache`, which empties the caches of the application `app` hands out
// and logs to `log`. Start-up only.
void register_web_cache_commands(Dispatcher& dispatcher, const AppOnMain& app, LogSink log);

} // namespace corvantile
