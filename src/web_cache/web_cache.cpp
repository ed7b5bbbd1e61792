#include "web_cache/web_cache.hpp"

#include <future>
#include <memory>

namespace corvantile {

Result<Json> clear_web_cache(const AppOnMain& app, const LogSink& log,
                             std::chrono::milliseconds wait) {
    // Shared with the engine's completion, which may come after this call gave up.
    auto confirmed = std::make_shared<std::promise<void>>();
    auto future = confirmed->get_future();
    const bool posted = app.post([confirmed](platform::App& a) {
        a.website_data().clear_caches([confirmed] { confirmed->set_value(); });
    });
    if (!posted)
        return make_error("could not reach the webview (the application is not running)");
    // std::future waits on the steady clock.
    if (future.wait_for(wait) != std::future_status::ready) {
        log("web cache: WebKit did not finish in time (T-3831)");
        return make_error("the web cache did not finish clearing in time");
    }
    log("web cache: emptied on log-out (T-3831)");
    return Json(nullptr);
}

} // namespace corvantile
