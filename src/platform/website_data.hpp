#pragma once

#include <functional>

namespace corvantile {

// What the web views keep of the sites they show. Main thread only.
class WebsiteData {
public:
    virtual ~WebsiteData() = default;
    // Empties the disk, memory, DOM and offline-application caches of every web view of the
    // application, whatever their age; cookies, local storage and other site data stay.
    // `done` runs on the main thread once the engine confirms, or never when it does not.
    virtual void clear_caches(std::function<void()> done) = 0;
};

} // namespace corvantile
