#pragma once

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/page_bridge.hpp"
#include "platform/media_permission.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

// Builds the title bar that lies over the page: a header bar with the window buttons, no
// title and a transparent background.
GtkWidget* build_overlay_titlebar();
// The same bar for measuring its height before anything is on screen: its window button is a
// stand-in of the same style with an empty area of the icon's size. The icons (the icon theme,
// the picture decoders, the file types) are the costliest part of a first bar, and the launch
// measures before the page starts loading; the window's own bar loads them while the page
// does.
GtkWidget* build_overlay_titlebar_for_measuring();

// One window: a client-side decorated GtkApplicationWindow whose web view fills it, with the
// title bar laid over the page. Main thread only.
class GtkMainWindow final : public Window {
public:
    // `media` answers the page's requests for the microphone and camera; it outlives the
    // window.
    GtkMainWindow(GtkApplication* app, WebKitWebContext* context, WindowSpec spec,
                  const AppSpec& app_spec, MediaPermission& media);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    const std::string& label() const override { return m_spec.label; }
    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void set_focus() override;
    void set_activation_token(const std::string& token) override;
    void toggle_maximize() override;
    void start_drag() override;
    void request_close() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_fullscreen() const override;
    void set_fullscreen(bool on) override;
    void set_event_listener(std::function<void(WindowEventKind)> listener) override;
    void evaluate_script(std::string script) override;
    void publish_script(std::string script) override;
    void evaluate_script(std::string script, ScriptWorld world,
                         std::function<void(Result<std::string>)> done) override;
    void load_url(const std::string& url) override;
    void reload() override;
    std::string url() const override;

    // Dark or light window and page (the page sees it as prefers-color-scheme), and the
    // colour painted behind the page. The theme facility calls it.
    void set_appearance(bool dark, corvantile::Rgb background);
    // Whether the developer tools may attach to the web view. The inspector facility calls
    // it.
    void set_inspectable(bool inspectable);
    bool is_inspectable() const;

    // Puts the application's menu behind a button in the title bar (replacing an earlier
    // one).
    void set_menu_model(GMenuModel* model, const std::string& tooltip);

    GtkWindow* gtk_window() const { return GTK_WINDOW(m_window); }
    // The title bar's menu button; hidden until a menu was set.
    GtkWidget* menu_button() const { return m_menu_button; }
    WebKitWebView* web_view() const { return m_web_view; }
    const WebViewHooks& hooks() const { return m_spec.hooks; }
    // Destroys the toolkit window (the Destroyed event follows). Used when the application
    // quits. Afterwards every operation does nothing (queries answer false or empty).
    void destroy();
    bool destroyed() const { return m_destroyed; }
    // A call that came through the bridge's socket: taken, and true, when it came from this
    // window's page.
    bool take_socket_call(std::uint64_t page, std::string_view posted,
                          const std::shared_ptr<BridgeConnection>& from, std::uint64_t id);

private:
    void emit(WindowEventKind kind);
    void connect_signals();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    void show_titlebar_for_state();
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                         gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*,
                                   gpointer self);
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer self);
    static void on_link_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    // Hands a request of the top-level document to its hook and stops the load on Cancel.
    void check_top_request(const std::string& url);
    void leave_stopped_document();
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);

    WindowSpec m_spec;
    MediaPermission& m_media;
    GtkWidget* m_window = nullptr; // owned by GTK's toplevel list until destroyed
    GtkWidget* m_titlebar = nullptr;
    GtkWidget* m_menu_button = nullptr;
    // The menu button's own menu: one section, the application's menu once it is set.
    GObjectPtr<GMenu> m_menu;
    WebKitWebView* m_web_view = nullptr;
    GObjectPtr<WebKitUserContentManager> m_content;
    std::unique_ptr<PageBridge> m_bridge; // made after m_content, gone before it
    std::function<void(WindowEventKind)> m_listener;
    GdkWindowState m_state = GdkWindowState(0);
    // What toggle_maximize last asked for, until the window manager confirms it.
    std::optional<bool> m_maximize_requested;
    int m_width = -1, m_height = -1, m_x = -1, m_y = -1;
    bool m_destroyed = false;
    bool m_load_committed = false; // the current load got as far as a new document
    // The current load was stopped at one of its requests; a stop is only made before the load
    // commits, so a committed document with this set is not the application's.
    bool m_load_stopped = false;
    // The document is the window's own empty page, shown in place of a stopped load's document
    // when there was no page to go back to: it is not the application's, and its load is not
    // reported.
    bool m_blank_after_stop = false;
    // The address the last stop handed out, until a document commits: the engine may still
    // answer for that load (its response, its failure) after a later load has started, and
    // it must not be handed out a second time.
    std::string m_stopped_url;
};

} // namespace corvantile::platform::gtk
