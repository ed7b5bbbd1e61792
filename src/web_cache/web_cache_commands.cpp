/*
 * Binds the command name to clear_web_cache with its default wait.
 */
#include "web_cache/web_cache_commands.hpp"

#include "web_cache/web_cache.hpp"

namespace corvantile {

void register_web_cache_commands(Dispatcher& dispatcher, const AppOnMain& app, LogSink log) {
    // `app` is captured by reference and must outlive the handler; `log` is moved into it.
    dispatcher.add<NoArguments>("clear_web_cache", [&app, log = std::move(log)](NoArguments) {
        return clear_web_cache(app, log);
    });
}

void WebCache::register_commands(Dispatcher& dispatcher, const LaunchServices& launch) {
    register_web_cache_commands(dispatcher, launch.app_on_main, launch.log);
}

} // namespace corvantile
