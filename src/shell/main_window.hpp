#pragma once

#include "base/url.hpp"
#include "platform/app.hpp"
#include "shell/titlebar.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace corvantile {

struct MainPage;

// The title-bar inset in logical pixels: `measure` (the height of the bar laid over the page)
// under titlebar_inset_from's rule, the default without one. Measured once per launch, which
// keeps it in its MainPage. Main thread.
std::uint32_t titlebar_inset(const std::function<double()>& measure);

// The desktop script: window.__CORVANTILE_DESKTOP__ with the version, the inset and the
// features this build offers. Top-level document only.
std::string desktop_script(std::string_view version, std::uint32_t inset);

// The script run in every frame: it tells the page's frames what the desktop offers them.
inline constexpr std::string_view kFrameScript =
    "window.__CORVANTILE_SHELL__ = { downloads: true };";

// The window `main` on `address`: 1280 x 832, at least 900 x 600, titled "Corvantile", the
// desktop script then the shell script, and the given hooks.
platform::WindowSpec main_window_spec(const Url& address, std::uint32_t inset,
                                      platform::WebViewHooks hooks);

// Set-up: the light theme's appearance and background, before the page says anything.
void apply_light_theme(platform::App& app);

// Whether the window is in full screen, as set_titlebar_inset_css last saw it.
class InsetMemory {
public:
    // Records `fullscreen` and answers whether the property must be written: always when
    // forced or at the first call, otherwise only when the full-screen state changed.
    bool should_write(bool fullscreen, bool force);

private:
    enum class State { Unknown, FullScreen, Windowed };
    std::mutex m_mutex;
    State m_state = State::Unknown;
};

// The script that sets --titlebar-inset on the document element.
std::string titlebar_inset_css_script(std::uint32_t inset);

// Keeps the page's --titlebar-inset equal to the bar it must keep clear: 0 in full screen,
// else the page's measured inset. Unforced calls write only when full screen was entered or
// left (the page's inset memory). Main thread.
void set_titlebar_inset_css(platform::Window& window, bool force, MainPage& page);

} // namespace corvantile
