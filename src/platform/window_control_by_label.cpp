/*
 * Carries out window commands by looking the label up in the app on each call, so no window
 * pointer is kept between calls. A missing window becomes an error; otherwise the request goes to
 * the window found. Success means only that the request was made.
 */
#include "platform/window_control_by_label.hpp"

namespace corvantile::platform {

namespace {

template <class F> Result<void> with_window(App& app, const std::string& label, F f) {
    auto* window = app.window(label);
    if (!window)
        return make_error("window not found");
    f(*window);
    return {};
}

} // namespace

Result<void> WindowControlByLabel::close() {
    return with_window(m_app, m_label, [](Window& w) { w.request_close(); });
}

Result<void> WindowControlByLabel::minimize() {
    return with_window(m_app, m_label, [](Window& w) { w.minimize(); });
}

Result<bool> WindowControlByLabel::is_maximized() {
    auto* window = m_app.window(m_label);
    if (!window)
        return make_error("window not found");
    return window->is_maximized();
}

Result<void> WindowControlByLabel::maximize() {
    return with_window(m_app, m_label, [](Window& w) {
        // The call below is a toggle, so the state is tested first: without the test, a window
        // already maximized would be restored.
        if (!w.is_maximized())
            w.toggle_maximize();
    });
}

Result<void> WindowControlByLabel::unmaximize() {
    return with_window(m_app, m_label, [](Window& w) {
        if (w.is_maximized())
            w.toggle_maximize();
    });
}

} // namespace corvantile::platform
