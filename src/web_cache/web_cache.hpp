#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "commands/dispatcher.hpp"
#include "platform/app_on_main.hpp"

#include <chrono>

namespace corvantile {

// How long `clear_web_cache` waits for the engine to confirm.
inline constexpr std::chrono::milliseconds kWebCacheWait{1800};

// `clear_web_cache`: empties the web views' caches on the main thread and waits at most
// `wait` (monotonic) for the engine to confirm. Cookies and local storage stay. A confirmation
// after the wait is dropped. Any thread but the main one (it waits for the main thread).
Result<Json> clear_web_cache(const AppOnMain& app, const LogSink& log,
                             std::chrono::milliseconds wait = kWebCacheWait);

} // namespace corvantile
