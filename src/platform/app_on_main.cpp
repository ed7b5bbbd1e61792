#include "platform/app_on_main.hpp"

#include "base/task.hpp"

namespace corvantile {

bool AppOnMain::post(std::function<void(platform::App&)> work) const {
    if (!m_app.load())
        return false;
    // Looked up again on the main thread: the application may have gone meanwhile.
    post_to_main([this, work = std::move(work)] {
        if (auto* app = m_app.load())
            work(*app);
    });
    return true;
}

} // namespace corvantile
