#include "platform/gtk/main_window.hpp"

#include "base/task.hpp"
#include "base/url.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/linux/resource_pages.hpp"
#include "platform/page_scripts.hpp"

#include <malloc.h>
#include <system_error>

namespace corvantile::platform::gtk {

namespace {

// Once the first page has loaded, the start's transient allocations (the set-up, the state
// files, the page's first calls) are freed but still held by the allocator, spread over the
// heap and the threads' arenas: one trim a moment later hands the free pages back. The
// toolkit's resource bundles were read for the theme and the icon theme by then.
void trim_after_start() {
    static bool scheduled = false;
    if (std::exchange(scheduled, true))
        return;
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, 1,
        [](gpointer) -> gboolean {
            malloc_trim(0);
            // The release reads the section table of every loaded library, a few milliseconds
            // that must not hold up the window: a page's navigation decided meanwhile could
            // be decided too late.
            try {
                spawn_detached("resource pages",
                               [] { linux_desktop::release_resource_bundle_pages(); });
            } catch (const std::system_error&) {
                // No thread to be had: the pages stay mapped, as they were.
            }
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

constexpr const char* kTitlebarCss = R"css(
headerbar.corvantile-overlay {
  background: none;
  border: none;
  box-shadow: none;
}
)css";

struct EvalRequest {
    std::function<void(Result<std::string>)> done;
};

void on_eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    guard_main([&] {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
            request->done(make_error(error ? error->message : "the script failed"));
            return;
        }
        std::string text = "null";
        if (!jsc_value_is_undefined(value)) {
            g_autofree char* json = jsc_value_to_json(value, 0);
            if (json)
                text = json;
        }
        request->done(std::move(text));
    });
}

void add_script(WebKitUserContentManager* content, const std::string& source, bool all_frames,
                const char* world) {
    const auto frames =
        all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    g_autoptr(WebKitUserScript) script =
        world
            ? webkit_user_script_new_for_world(source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

// Timers, animations and media keep full speed while the window is hidden, minimized or in
// the background: the page runs agents and calls the user is not looking at.
void disable_background_throttling(WebKitSettings* settings) {
    static constexpr const char* kThrottlingFeatures[] = {
        "HiddenPageDOMTimerThrottling",
        "HiddenPageDOMTimerThrottlingAutoIncreases",
        "HiddenPageCSSAnimationSuspension",
        "PageVisibilityBasedProcessSuppression",
    };
    g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* id = webkit_feature_get_identifier(feature);
        for (const char* wanted : kThrottlingFeatures)
            if (g_strcmp0(id, wanted) == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
}

GtkWidget* build_titlebar(bool window_buttons) {
    static GtkCssProvider* css = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, kTitlebarCss, -1, nullptr);
        return provider;
    }();
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), window_buttons);
    // The bar has no title of its own (the page draws under it), and an empty widget in the
    // title's place keeps out the bar's title label: measuring a label starts the font
    // machinery, which this process otherwise never needs before the page has loaded.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar),
                                    gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GtkStyleContext* style = gtk_widget_get_style_context(bar);
    gtk_style_context_add_class(style, "corvantile-overlay");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_hexpand(bar, TRUE);
    return bar;
}

// In place of the header bar's own window buttons: a box of style "right" at the bar's end
// holding a button of styles "titlebutton" and "close" around an empty area of the size of the
// button's icon (the menu icon size). An image widget, even an empty one, starts the icon
// theme on its first measure.
void add_stand_in_window_button(GtkWidget* bar) {
    int width = 16, height = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height);
    GtkWidget* icon = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(icon, width, height);
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    GtkStyleContext* style = gtk_widget_get_style_context(button);
    gtk_style_context_add_class(style, "titlebutton");
    gtk_style_context_add_class(style, "close");
    gtk_container_add(GTK_CONTAINER(button), icon);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "right");
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), box);
}

} // namespace

GtkWidget* build_overlay_titlebar() {
    return build_titlebar(true);
}

GtkWidget* build_overlay_titlebar_for_measuring() {
    GtkWidget* bar = build_titlebar(false);
    // The window's bar shows the window buttons the desktop's layout names, if any.
    g_autofree char* layout = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
    const std::string_view names = layout ? layout : "";
    if (names.find("close") != names.npos || names.find("minimize") != names.npos ||
        names.find("maximize") != names.npos)
        add_stand_in_window_button(bar);
    return bar;
}

GtkMainWindow::GtkMainWindow(GtkApplication* app, WebKitWebContext* context, WindowSpec spec,
                             const AppSpec& app_spec, MediaPermission& media)
    : m_spec(std::move(spec)), m_media(media) {
    m_content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const std::string world(kBridgeWorld);
    m_bridge = std::make_unique<PageBridge>(m_content.get(), m_spec.label, app_spec.page_calls);
    const std::string links(kLinkHandler);
    webkit_user_content_manager_register_script_message_handler_in_world(
        m_content.get(), links.c_str(), world.c_str());
    const std::string link_signal = "script-message-received::" + links;
    g_signal_connect(m_content.get(), link_signal.c_str(), G_CALLBACK(on_link_message), this);
    add_script(m_content.get(), page_api_script(), false, nullptr);
    add_script(m_content.get(), dialog_script(), false, nullptr);
    add_script(m_content.get(), bridge_world_script(app_spec.invoke_key), false, world.c_str());
    for (const auto& script : m_spec.scripts)
        add_script(m_content.get(), script.source, script.all_frames, nullptr);

    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    disable_background_throttling(settings);
    // getUserMedia and the device list, for the page's own microphone level and device
    // choice; every request goes through on_permission_request.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", m_content.get(), "settings",
                                              settings, nullptr));
    m_bridge->set_web_view(m_web_view);

    m_window = gtk_application_window_new(app);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_spec.title.c_str());
    gtk_window_set_default_size(window, m_spec.width, m_spec.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // A title bar widget that is never shown: the window keeps client-side decorations (the
    // window manager draws no frame) and has no title row, so the page fills it.
    gtk_window_set_titlebar(window, gtk_event_box_new());

    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, m_spec.min_width, m_spec.min_height);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_web_view));
    m_titlebar = build_overlay_titlebar();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_titlebar);
    // The bar's empty area belongs to the page, as under an overlaid title bar: the page's
    // drag regions move the window (window|start_drag, window|toggle_maximize). Only the
    // window buttons take clicks.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), m_titlebar, TRUE);
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    gtk_widget_show(GTK_WIDGET(m_web_view));
    gtk_widget_show_all(m_titlebar);
    // The menu button is built here, hidden, with a menu of its own that stays empty until
    // set_menu_model puts the application's menu in it and shows the button. A menu button
    // made without a menu is insensitive; given its menu once on screen, it turns sensitive
    // and the theme animates the change, re-laying out the window every frame for a fifth of
    // a second. Each of those frames paints the web view, and a paint while the web process is
    // busy with the first load blocks this thread for up to half a second, waiting for the
    // page's first picture. The button's menu is never replaced: a new menu would replace the
    // button's popover, which the window has realized, and GTK leaks a realized popover's
    // window record when it goes.
    m_menu_button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(m_menu_button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    m_menu = GObjectPtr<GMenu>::adopt(g_menu_new());
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(m_menu_button), G_MENU_MODEL(m_menu.get()));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(m_titlebar), m_menu_button);
    gtk_widget_show(overlay);

    connect_signals();
    webkit_web_view_load_uri(m_web_view, m_spec.url.c_str());
    gtk_widget_show(m_window);
}

GtkMainWindow::~GtkMainWindow() {
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (!m_destroyed) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_web_view, this);
        gtk_widget_destroy(m_window);
    }
    m_bridge->set_web_view(nullptr);
}

bool GtkMainWindow::take_socket_call(std::uint64_t page, std::string_view posted,
                                     const std::shared_ptr<BridgeConnection>& from,
                                     std::uint64_t id) {
    if (m_destroyed || webkit_web_view_get_page_id(m_web_view) != page)
        return false;
    m_bridge->take_socket_call(posted, from, id);
    return true;
}

void GtkMainWindow::connect_signals() {
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_web_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_web_view, "resource-load-started", G_CALLBACK(on_resource_load_started),
                     this);
    // A certificate the engine refuses comes here too: load-failed-with-tls-errors, left to
    // its default, passes the failure on to load-failed.
    g_signal_connect(m_web_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_web_view, "authenticate", G_CALLBACK(on_authenticate), this);
    g_signal_connect(m_web_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(m_web_view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(m_web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     this);
}

void GtkMainWindow::emit(WindowEventKind kind) {
    if (m_listener)
        m_listener(kind);
}

void GtkMainWindow::show() {
    if (m_destroyed)
        return;
    gtk_widget_show(m_window);
}
void GtkMainWindow::hide() {
    if (m_destroyed)
        return;
    gtk_widget_hide(m_window);
}
void GtkMainWindow::minimize() {
    if (m_destroyed)
        return;
    gtk_window_iconify(gtk_window());
}
void GtkMainWindow::unminimize() {
    if (m_destroyed)
        return;
    gtk_window_deiconify(gtk_window());
}
void GtkMainWindow::set_focus() {
    if (m_destroyed)
        return;
    gtk_window_present(gtk_window());
}

void GtkMainWindow::set_activation_token(const std::string& token) {
    if (m_destroyed)
        return;
    // The next present uses it (xdg-activation on Wayland, the startup id on X11).
    gtk_window_set_startup_id(gtk_window(), token.c_str());
}

void GtkMainWindow::toggle_maximize() {
    if (m_destroyed)
        return;
    // From the state last asked for, not the confirmed one: a second toggle before the window
    // manager answered the first must undo it.
    const bool maximize = !is_maximized();
    m_maximize_requested = maximize;
    if (maximize)
        gtk_window_maximize(gtk_window());
    else
        gtk_window_unmaximize(gtk_window());
}

void GtkMainWindow::start_drag() {
    if (m_destroyed)
        return;
    // The page asks after its own press: the pointer is where the drag starts.
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void GtkMainWindow::request_close() {
    if (m_destroyed)
        return;
    gtk_window_close(gtk_window());
}
bool GtkMainWindow::is_visible() const {
    if (m_destroyed)
        return false;
    return gtk_widget_get_visible(m_window);
}
bool GtkMainWindow::is_minimized() const {
    return m_state & GDK_WINDOW_STATE_ICONIFIED;
}
bool GtkMainWindow::is_maximized() const {
    if (m_destroyed)
        return false;
    return m_maximize_requested.value_or(gtk_window_is_maximized(gtk_window()));
}
bool GtkMainWindow::is_fullscreen() const {
    return m_state & GDK_WINDOW_STATE_FULLSCREEN;
}

void GtkMainWindow::set_fullscreen(bool on) {
    if (m_destroyed)
        return;
    if (on)
        gtk_window_fullscreen(gtk_window());
    else
        gtk_window_unfullscreen(gtk_window());
}

void GtkMainWindow::set_event_listener(std::function<void(WindowEventKind)> listener) {
    m_listener = std::move(listener);
}

void GtkMainWindow::evaluate_script(std::string script) {
    if (m_destroyed)
        return;
    webkit_web_view_evaluate_javascript(m_web_view, script.data(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkMainWindow::publish_script(std::string script) {
    if (!m_destroyed)
        m_bridge->send_state_script(std::move(script));
}

void GtkMainWindow::evaluate_script(std::string script, ScriptWorld world,
                                    std::function<void(Result<std::string>)> done) {
    if (m_destroyed) {
        done(make_error("the window is gone"));
        return;
    }
    const std::string world_name(kBridgeWorld);
    webkit_web_view_evaluate_javascript(m_web_view, script.data(), gssize(script.size()),
                                        world == ScriptWorld::Bridge ? world_name.c_str() : nullptr,
                                        nullptr, nullptr, on_eval_finished,
                                        new EvalRequest{std::move(done)});
}

void GtkMainWindow::load_url(const std::string& url) {
    if (m_destroyed)
        return;
    webkit_web_view_load_uri(m_web_view, url.c_str());
}

void GtkMainWindow::reload() {
    if (m_destroyed)
        return;
    webkit_web_view_reload(m_web_view);
}

std::string GtkMainWindow::url() const {
    if (m_destroyed)
        return "";
    const char* uri = webkit_web_view_get_uri(m_web_view);
    return uri ? uri : "";
}

void GtkMainWindow::destroy() {
    if (!m_destroyed)
        gtk_widget_destroy(m_window);
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    bool keep = false;
    guard_main([&] {
        // With a listener the window stays and the listener decides what a close means.
        keep = bool(self->m_listener);
        self->emit(WindowEventKind::CloseRequested);
    });
    return keep;
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        self->m_destroyed = true;
        self->m_bridge->set_web_view(nullptr);
        self->emit(WindowEventKind::Destroyed);
    });
}

gboolean GtkMainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        const bool resized = event->width != self->m_width || event->height != self->m_height;
        const bool moved = event->x != self->m_x || event->y != self->m_y;
        self->m_width = event->width;
        self->m_height = event->height;
        self->m_x = event->x;
        self->m_y = event->y;
        if (resized)
            self->emit(WindowEventKind::Resized);
        if (moved)
            self->emit(WindowEventKind::Moved);
    });
    return FALSE;
}

gboolean GtkMainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        self->m_state = event->new_window_state;
        if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
            const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
            if (self->m_maximize_requested == maximized)
                self->m_maximize_requested.reset();
        }
        if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
            self->show_titlebar_for_state();
            // The size event may come before the state: tell the listener again now.
            self->emit(WindowEventKind::Resized);
        }
    });
    return FALSE;
}

void GtkMainWindow::show_titlebar_for_state() {
    // In full screen there are no window buttons and no bar to keep clear (the page's inset is
    // 0), but the menu stays within reach: the bar then holds the menu button alone.
    const bool fullscreen = is_fullscreen();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(m_titlebar), !fullscreen);
    gtk_widget_set_visible(m_titlebar, !fullscreen || gtk_widget_get_visible(m_menu_button));
}

gboolean GtkMainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] { self->emit(WindowEventKind::FocusGained); });
    return FALSE;
}

gboolean GtkMainWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] { self->emit(WindowEventKind::FocusLost); });
    return FALSE;
}

gboolean GtkMainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    gboolean handled = FALSE;
    guard_main([&] {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            if (!self->m_spec.hooks.response)
                return;
            // Here, unlike at navigation time, WebKit knows the frame without disturbing the
            // page.
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* response =
                webkit_response_policy_decision_get_response(response_decision);
            const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
            const bool main_frame =
                webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
            if (main_frame && (self->m_load_stopped || (uri && self->m_stopped_url == uri))) {
                // The answer to a load already stopped and handed out: nothing more to do.
                webkit_policy_decision_ignore(decision);
                handled = TRUE;
                return;
            }
            const auto verdict =
                self->m_spec.hooks.response(ResponseRequest{uri ? uri : "", main_frame});
            if (verdict == NavigationVerdict::Cancel) {
                webkit_policy_decision_ignore(decision);
                handled = TRUE;
            }
            return;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string url = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // There is one window: a new one is never opened here.
            if (self->m_spec.hooks.new_window)
                self->m_spec.hooks.new_window(NewWindowRequest{url});
            webkit_policy_decision_ignore(decision);
            handled = TRUE;
            return;
        }
        if (!self->m_spec.hooks.navigation)
            return;
        // Deciding at navigation time without use() leaves the page undisturbed; the frame is
        // not known here (see FrameKind).
        const auto verdict =
            self->m_spec.hooks.navigation(NavigationRequest{url, FrameKind::Unknown, false});
        if (verdict == NavigationVerdict::Allow)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        handled = TRUE;
    });
    return handled;
}

GtkWidget* GtkMainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (self->m_spec.hooks.new_window)
            self->m_spec.hooks.new_window(NewWindowRequest{uri ? uri : ""});
    });
    return nullptr; // refused: window.open never makes a second window
}

void GtkMainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        const char* uri = webkit_web_view_get_uri(view);
        const std::string url = uri ? uri : "";
        // A new document is the committed load: STARTED also fires for loads that never
        // commit (downloads, pings, failures) and still shows the old address.
        // Likewise FINISHED follows a load that failed before it committed: the old document
        // is still there, loaded, and nothing is reported.
        if (event == WEBKIT_LOAD_STARTED) {
            self->m_load_committed = false;
            self->m_load_stopped = false;
        } else if (event == WEBKIT_LOAD_REDIRECTED) {
            // The address now is where the redirect sends the top document.
            self->check_top_request(url);
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            self->m_load_committed = true;
            self->m_blank_after_stop = self->m_blank_after_stop && url == "about:blank";
            self->m_stopped_url.clear();
            self->m_bridge->new_document();
            if (self->m_spec.hooks.page_load)
                self->m_spec.hooks.page_load(PageLoadEvent{PageLoadEvent::Kind::Started, url});
            if (self->m_load_stopped)
                self->leave_stopped_document();
        } else if (event == WEBKIT_LOAD_FINISHED && self->m_load_committed &&
                   !self->m_load_stopped && !self->m_blank_after_stop) {
            // A stopped load that committed all the same is on its way back to the page.
            trim_after_start();
            if (self->m_spec.hooks.page_load)
                self->m_spec.hooks.page_load(PageLoadEvent{PageLoadEvent::Kind::Finished, url});
        }
    });
}

void GtkMainWindow::check_top_request(const std::string& url) {
    if (m_load_stopped || !m_spec.hooks.top_request)
        return;
    if (m_spec.hooks.top_request(TopRequest{url}) == NavigationVerdict::Cancel) {
        // Stopped before the answer can commit a document (or the engine's error page) over
        // the page; usually before the request has even left.
        m_load_stopped = true;
        m_stopped_url = url;
        webkit_web_view_stop_loading(m_web_view);
    }
}

// The stop is asynchronous: while this thread is held up, the web process goes on with the
// load, and an answer it takes in meanwhile can commit before the stop reaches it. Most answers
// still wait for the response decision, which refuses a stopped load; a redirect the engine
// refuses itself (to a data: or about: address) commits an empty document of the redirecting
// site without asking. That document replaced the page: the window goes back to it (from the
// engine's cache of pages when it kept it there) and hands the foreign document nothing
// meanwhile. With no page to go back to, the window shows an empty one, as if the stop had come
// first: loading the application's address again could be sent away again. Nor is the empty
// page reported as loaded: what waits for the application's page (a notification's click) must
// wait on for it rather than be handed to the empty one.
void GtkMainWindow::leave_stopped_document() {
    if (webkit_web_view_can_go_back(m_web_view)) {
        webkit_web_view_go_back(m_web_view);
    } else {
        m_blank_after_stop = true;
        webkit_web_view_load_uri(m_web_view, "about:blank");
    }
}

void GtkMainWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                             WebKitURIRequest* request, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        // The main resource of a top-level load: the first place where WebKitGTK names the
        // frame of a navigation without disturbing the page any further.
        if (resource != webkit_web_view_get_main_resource(view))
            return;
        const char* uri = webkit_uri_request_get_uri(request);
        self->check_top_request(uri ? uri : "");
    });
}

gboolean GtkMainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                       gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    gboolean handled = FALSE;
    guard_main([&] {
        if (!self->m_spec.hooks.load_failed)
            return;
        const bool interrupted =
            g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
        const bool stopped = self->m_load_stopped || (uri && self->m_stopped_url == uri);
        const TopLoadFailure failure{uri ? uri : "", interrupted, stopped};
        // Handled: the engine's error page never replaces the page.
        handled = self->m_spec.hooks.load_failed(failure) == NavigationVerdict::Cancel;
    });
    return handled;
}

gboolean GtkMainWindow::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                        gpointer) {
    // No credential prompt ever shows over the application: a site could title it to look
    // like the application's own. The challenged load ends as cancelled. A top-level load to
    // another site was stopped at its request before it could be challenged.
    webkit_authentication_request_cancel(request);
    return TRUE;
}

void GtkMainWindow::on_link_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        // Only the bridge's isolated script, in the top document, reaches this handler.
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!self->m_spec.hooks.link_click || !jsc_value_is_string(value))
            return;
        g_autofree char* text = jsc_value_to_string(value);
        const std::string url = text ? text : "";
        self->m_spec.hooks.link_click(LinkClick{url});
    });
}

// The engine says neither which frame asks nor its origin: the top-level document's origin is
// what is known, and the frame is unknown. A document of another origin in a frame cannot ask
// at all unless the top document's page delegates the device to it (the Permissions Policy's
// default for the microphone and camera is the frame's own origin), and the top document is
// always the application's or nothing is asked (navigation keeps other origins out of it).
gboolean GtkMainWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                              gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    std::string origin;
    if (const char* uri = webkit_web_view_get_uri(view))
        if (auto url = Url::parse(uri))
            origin = url->origin();
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        MediaRequest asked;
        asked.origin = origin;
        asked.frame = RequestFrame::unknown;
        asked.audio = webkit_user_media_permission_is_for_audio_device(media);
        asked.video = webkit_user_media_permission_is_for_video_device(media);
        asked.display = webkit_user_media_permission_is_for_display_device(media);
        // The request stays alive until it is answered, after the dialog if there is one.
        window->m_media.request(
            asked, [held = GObjectPtr<WebKitPermissionRequest>::retain(request)](bool allowed) {
                if (allowed)
                    webkit_permission_request_allow(held.get());
                else
                    webkit_permission_request_deny(held.get());
            });
        return TRUE;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        // The devices' names, once the person has let the page have a device.
        if (window->m_media.device_names_allowed(origin))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }
    return FALSE;
}

gboolean GtkMainWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    guard_main([&] {
        // No page puts a dialog over the application: a frame of another origin would show
        // one titled with the application's address and hold the page until it is closed.
        // The top page's alert and confirm never get here (the dialog script answers them).
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            // Nobody is asked, so leaving goes ahead, as in a view without dialogs.
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        case WEBKIT_SCRIPT_DIALOG_PROMPT: // no text set: prompt answers null
            break;
        }
    });
    return TRUE;
}

void GtkMainWindow::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    guard_main([&] {
        // The document is gone with its process: what it was loading never finishes.
        self->m_load_committed = false;
        if (!self->m_spec.hooks.web_process_ended)
            return;
        WebProcessEnd end = WebProcessEnd::Crashed;
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
            end = WebProcessEnd::ExceededMemoryLimit;
        else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            end = WebProcessEnd::TerminatedByApi;
        self->m_spec.hooks.web_process_ended(end);
    });
}

void GtkMainWindow::set_appearance(bool dark, corvantile::Rgb background) {
    if (m_destroyed)
        return;
    // The toolkit's dark variant is what WebKitGTK reports to the page as
    // prefers-color-scheme; it is process-wide, and this is the one window. Setting it reloads
    // the whole theme even when the value stays (tens of milliseconds at every launch, which
    // sets the light variant the toolkit already has), so it is set only when it changes.
    GtkSettings* toolkit = gtk_settings_get_default();
    gboolean dark_now = FALSE;
    g_object_get(toolkit, "gtk-application-prefer-dark-theme", &dark_now, nullptr);
    if (bool(dark_now) != dark)
        g_object_set(toolkit, "gtk-application-prefer-dark-theme", dark, nullptr);
    const GdkRGBA color{background.red, background.green, background.blue, 1.0};
    webkit_web_view_set_background_color(m_web_view, &color);
    // Paint the window itself too, so no other colour shows while the page repaints.
    static GtkCssProvider* css = gtk_css_provider_new();
    g_autofree char* text =
        g_strdup_printf("window.corvantile-main { background-color: rgb(%d,%d,%d); }",
                        int(background.red * 255 + 0.5), int(background.green * 255 + 0.5),
                        int(background.blue * 255 + 0.5));
    gtk_css_provider_load_from_data(css, text, -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(m_window);
    gtk_style_context_add_class(style, "corvantile-main");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void GtkMainWindow::set_inspectable(bool inspectable) {
    if (m_destroyed)
        return;
    WebKitSettings* settings = webkit_web_view_get_settings(m_web_view);
    webkit_settings_set_enable_developer_extras(settings, inspectable);
    if (!inspectable)
        webkit_web_inspector_close(webkit_web_view_get_inspector(m_web_view));
}

bool GtkMainWindow::is_inspectable() const {
    if (m_destroyed)
        return false;
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(m_web_view));
}

void GtkMainWindow::set_menu_model(GMenuModel* model, const std::string& tooltip) {
    if (m_destroyed)
        return;
    gtk_widget_set_tooltip_text(m_menu_button, tooltip.c_str());
    g_menu_remove_all(m_menu.get());
    g_menu_append_section(m_menu.get(), nullptr, model);
    gtk_widget_show_all(m_menu_button);
    show_titlebar_for_state();
}

} // namespace corvantile::platform::gtk
