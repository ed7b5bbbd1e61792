/*
 * Builds what the main window starts with, its size, address and start-up scripts, and later keeps
 * the page's title-bar inset in step with full screen. The inset reaches the page twice: as a
 * number in the desktop script, and as a CSS property written by script whenever InsetMemory says
 * a write is due.
 */
#include "shell/main_window.hpp"

#include "base/version.hpp"
#include "config/commands.hpp"
#include "navigation/theme.hpp"
#include "shell/launch_state.hpp"

namespace corvantile {

std::uint32_t titlebar_inset(const std::function<double()>& measure) {
    return titlebar_inset_from(measure ? measure() : 0.0);
}

std::string desktop_script(std::string_view version, std::uint32_t inset) {
    return "window.__CORVANTILE_DESKTOP__ = { version: '" + std::string(version) +
           "', themeChannel: true, nowPlaying: true, nowPlayingOptIn: true, localAgent: true, "
           "localApps: true, notifyChannel: true, badgeChannel: true, titlebarInset: " +
           std::to_string(inset) +
           ", newWindow: true, harnesses: true, harnessRuns: true, targetBranch: true, "
           "builderEnv: true, systemTheme: true, downloads: true, corvantileMcp: true, ollama: "
           "true, execPolicy: true, remoteAccess: true, chromeRuns: true, uiSound: true, "
           "huddleAudio: true, appIcon: true, notifyPicture: true, webCacheClear: true, "
           "claudeAccounts: true, wholeGifs: true, windowControls: false };";
}

platform::WindowSpec main_window_spec(const Url& address, std::uint32_t inset,
                                      platform::WebViewHooks hooks) {
    platform::WindowSpec spec;
    spec.label = std::string(kMainWindowLabel);
    spec.title = "Corvantile";
    spec.width = 1280;
    spec.height = 832;
    spec.min_width = 900;
    spec.min_height = 600;
    spec.url = address.to_string();
    // The flag beside each script says whether it also runs in subframes: the desktop script does
    // not, the frame script does.
    spec.scripts = {{desktop_script(kVersion, inset), false}, {std::string(kFrameScript), true}};
    spec.hooks = std::move(hooks);
    return spec;
}

void apply_light_theme(platform::App& app) {
    app.theme(kMainWindowLabel).apply_theme(start_theme());
}

bool InsetMemory::should_write(bool fullscreen, bool force) {
    std::lock_guard lock(m_mutex);
    const State now = fullscreen ? State::FullScreen : State::Windowed;
    // Unknown equals neither state, so the first call gets past this test without being forced.
    if (!force && m_state == now)
        return false;
    // A forced write is recorded too, so an unforced call that follows in the same state writes
    // nothing.
    m_state = now;
    return true;
}

std::string titlebar_inset_css_script(std::uint32_t inset) {
    return "document.documentElement.style.setProperty('--titlebar-inset', '" +
           std::to_string(inset) + "px')";
}

void set_titlebar_inset_css(platform::Window& window, bool force, MainPage& page) {
    const bool fullscreen = window.is_fullscreen();
    if (!page.inset_memory.should_write(fullscreen, force))
        return;
    // With a measured inset of 38, entering full screen writes 0px, further calls while there
    // write nothing, and leaving writes 38px.
    window.publish_script(titlebar_inset_css_script(fullscreen ? 0 : page.titlebar_inset));
}

} // namespace corvantile
