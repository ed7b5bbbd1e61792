#include "shell/main_window_navigation.hpp"

#include "base/log.hpp"
#include "base/task.hpp"
#include "config/commands.hpp"
#include "navigation/navigation_policy.hpp"
#include "navigation/open_outside.hpp"
#include "navigation/ping.hpp"
#include "navigation/theme.hpp"
#include "platform/window_control.hpp"
#include "shell/launch_state.hpp"

namespace corvantile {

namespace {

// The main window's controls, over whichever main window exists when a ping arrives.
class MainWindowControl final : public WindowControl {
public:
    explicit MainWindowControl(platform::App& app) : m_app(app) {}
    Result<void> close() override {
        return with([](auto& w) { w.request_close(); });
    }
    Result<void> minimize() override {
        return with([](auto& w) { w.minimize(); });
    }
    Result<bool> is_maximized() override {
        auto* w = m_app.window(kMainWindowLabel);
        if (!w)
            return make_error("window not found");
        return w->is_maximized();
    }
    Result<void> maximize() override {
        return with([](auto& w) {
            if (!w.is_maximized())
                w.toggle_maximize();
        });
    }
    Result<void> unmaximize() override {
        return with([](auto& w) {
            if (w.is_maximized())
                w.toggle_maximize();
        });
    }

private:
    template <class F> Result<void> with(F f) {
        auto* w = m_app.window(kMainWindowLabel);
        if (!w)
            return make_error("window not found");
        f(*w);
        return {};
    }
    platform::App& m_app;
};

// The theme as the pings ask for it: "follow the system" reads the desktop portal and keeps
// following its changes.
class MainWindowTheme final : public ThemeControl {
public:
    explicit MainWindowTheme(platform::App& app) : m_app(app) {}
    void apply_theme(const ThemeSettings& settings) override {
        m_current = settings;
        reapply();
    }
    void reapply() {
        if (auto* w = m_app.window(kMainWindowLabel))
            w->set_appearance(prefer_dark(m_current.appearance, m_app.portal_color_scheme()),
                              m_current.background);
    }
    bool follows_system() const { return m_current.appearance == Appearance::follow_system; }

private:
    platform::App& m_app;
    ThemeSettings m_current = start_theme();
};

platform::NavigationVerdict to_platform(NavigationVerdict verdict) {
    return verdict == NavigationVerdict::cancel ? platform::NavigationVerdict::Cancel
                                                : platform::NavigationVerdict::Allow;
}

} // namespace

// What navigation acts on for the life of the application; made at attach.
struct MainWindowNavigation::Attached {
    Attached(platform::App& a, const Subsystems& subsystems)
        : app(a), window_control(a), theme(a), now_playing(subsystems.now_playing.get()) {
        context = default_navigation_context();
        context.is_app_path = [notifications =
                                   subsystems.notifications.get()](std::string_view path) {
            return notifications->is_app_path(path);
        };
    }
    NavigationEffects effects() {
        NavigationEffects e;
        e.opener = &app.opener();
        e.pings.badge = &app.badge();
        e.pings.theme = &theme;
        e.pings.window = &window_control;
        e.pings.now_playing = now_playing;
        e.pings.log = app_log_sink();
        e.log = app_log_sink();
        return e;
    }
    std::optional<std::string> current_page() const {
        if (auto* w = app.window(kMainWindowLabel))
            return w->url();
        return std::nullopt;
    }
    platform::App& app;
    NavigationContext context;
    MainWindowControl window_control;
    MainWindowTheme theme;
    NowPlaying* now_playing;
};

MainWindowNavigation::MainWindowNavigation(const Subsystems& subsystems)
    : m_subsystems(subsystems) {}

MainWindowNavigation::~MainWindowNavigation() = default;

void MainWindowNavigation::attach(platform::App& app) {
    m_attached = std::make_unique<Attached>(app, m_subsystems);
    app.on_portal_color_scheme_changed([this] {
        if (m_attached->theme.follows_system())
            m_attached->theme.reapply();
    });
}

platform::NavigationVerdict
MainWindowNavigation::handle_navigation(const platform::NavigationRequest& request) {
    if (!m_attached)
        return Navigation::handle_navigation(request);
    NavigationRequest decision_input;
    decision_input.uri = request.url;
    decision_input.main_frame = request.frame == platform::FrameKind::Main  ? MainFrame::yes
                                : request.frame == platform::FrameKind::Sub ? MainFrame::no
                                                                            : MainFrame::unknown;
    decision_input.current_page = m_attached->current_page();
    const auto decision = decide_navigation(decision_input, m_attached->context);
    carry_out(decision, m_attached->effects());
    return to_platform(decision.verdict);
}

platform::NavigationVerdict
MainWindowNavigation::handle_response(const platform::ResponseRequest& response) {
    if (!m_attached)
        return Navigation::handle_response(response);
    const auto decision = decide_response(response.url, response.main_frame, m_attached->context);
    carry_out(decision, m_attached->effects());
    return decision.verdict == ResponseVerdict::cancel ? platform::NavigationVerdict::Cancel
                                                       : platform::NavigationVerdict::Allow;
}

platform::NavigationVerdict
MainWindowNavigation::handle_top_request(const platform::TopRequest& request) {
    if (!m_attached)
        return Navigation::handle_top_request(request);
    auto decision = decide_top_request(request.url, m_attached->context);
    const auto verdict = to_platform(decision.verdict);
    // Opening outside starts a program and takes a moment: the window stops the load first,
    // so that the answer cannot commit over the page in between.
    if (decision.open_outside)
        post_to_main([attached = m_attached.get(), decision = std::move(decision)] {
            carry_out(decision, attached->effects());
        });
    return verdict;
}

platform::NavigationVerdict
MainWindowNavigation::handle_load_failure(const platform::TopLoadFailure& failure) {
    if (!m_attached)
        return Navigation::handle_load_failure(failure);
    const auto decision = decide_load_failure(
        LoadFailure{failure.url, failure.interrupted, failure.stopped}, m_attached->context);
    carry_out(decision, m_attached->effects());
    return decision.keep_page ? platform::NavigationVerdict::Cancel
                              : platform::NavigationVerdict::Allow;
}

void MainWindowNavigation::handle_link_click(const platform::LinkClick& click) {
    if (!m_attached)
        return;
    carry_out(decide_link_click(click.url, m_attached->current_page(), m_attached->context),
              m_attached->effects());
}

void MainWindowNavigation::handle_new_window(const platform::NewWindowRequest& request) {
    if (!m_attached)
        return;
    if (auto url = new_window_opens_outside(request.url))
        open_outside(*url, m_attached->app.opener(), app_log_sink());
}

} // namespace corvantile
