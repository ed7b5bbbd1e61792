#pragma once

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace corvantile {

// Allocates an object that lives until the process ends and is never destroyed: detached tasks
// and closures posted to the main thread may use it for as long as they run, which may be
// after whatever made it has returned. The leak checker is told that it, and all it reaches,
// is kept on purpose. Once per object kind and process, at start-up.
template <class T, class... Args> T& make_immortal(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#endif
    return *object;
}

} // namespace corvantile
