#include "base/instance_lock.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "platform/app.hpp"
#include "platform/gtk/app_icon.hpp"
#include "platform/gtk/app_menu.hpp"
#include "platform/gtk/bridge_socket.hpp"
#include "platform/gtk/desktop_services.hpp"
#include "platform/gtk/dialogs.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/mpris_players.hpp"
#include "platform/gtk/signal.hpp"
#include "platform/gtk/window_facilities.hpp"
#include "platform/toolkit_theme.hpp"
#include "platform/window_control_by_label.hpp"

#include <cmath>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

namespace {

void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
    guard_main([&] {
        const auto& origin = *static_cast<const LocalOrigin*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto file = origin.lookup ? origin.lookup(path ? path : "") : std::nullopt;
        if (!file) {
            g_autoptr(GError) error =
                g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path ? path : "");
            webkit_uri_scheme_request_finish_error(request, error);
            return;
        }
        const gsize size = file->bytes.size();
        g_autoptr(GBytes) bytes = g_bytes_new(file->bytes.data(), size);
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, gint64(size), file->mime_type.c_str());
    });
}

// The facilities of one window label, made at their first use.
struct WindowFacilities {
    WindowFacilities(App& app, std::string label, WindowFinder find,
                     const PortalColorScheme& portal)
        : control(app, std::move(label)), theme(find, portal), inspector(find) {}
    WindowControlByLabel control;
    GtkWindowTheme theme;
    GtkWebInspector inspector;
};

class GtkApp final : public App {
public:
    // `child_env`: variables this process changed for itself that the programs it opens get
    // back as they were.
    // `claimed`: the application made and registered before (GtkFramework::claim_early), or
    // null; `started`: whether its registration already started it up, before this object
    // could hear it.
    GtkApp(AppSpec spec, std::vector<std::pair<std::string, std::string>> child_env,
           GObjectPtr<GtkApplication> claimed, bool started)
        : m_spec(std::move(spec)),
          m_app(claimed ? std::move(claimed)
                        : GObjectPtr<GtkApplication>::adopt(gtk_application_new(
                              m_spec.application_id.c_str(), G_APPLICATION_HANDLES_OPEN))),
          m_started_before(started), m_icon(m_spec.application_id, [this] { show_icon(); }),
          m_menu(m_app.get(), [this] { show_menu(); }),
          m_dialogs([this] { return gtk_application_get_active_window(m_app.get()); }),
          m_media_permission(m_dialogs, m_spec.media_origin) {
        for (auto& [name, value] : child_env)
            m_opener.set_child_env(std::move(name), std::move(value));
        m_portal.set_listener([this] {
            for (auto& [label, facilities] : m_facilities)
                facilities->theme.system_scheme_changed();
        });
        g_signal_connect(m_app.get(), "startup", G_CALLBACK(on_startup), this);
        g_signal_connect(m_app.get(), "activate", G_CALLBACK(on_activate), this);
        g_signal_connect(m_app.get(), "open", G_CALLBACK(on_open), this);
    }
    ~GtkApp() override {
        for (guint source : m_signal_sources)
            g_source_remove(source);
        g_signal_handlers_disconnect_by_data(m_app.get(), this);
        if (m_context)
            g_signal_handlers_disconnect_by_data(m_context, this);
        m_windows.clear();
    }
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    int run(int argc, char** argv) {
        // Registered already: the run does not register again, and so never starts it up.
        if (m_started_before)
            on_startup(G_APPLICATION(m_app.get()), this);
        const int status = g_application_run(G_APPLICATION(m_app.get()), argc, argv);
        if (m_started)
            guard_main([&] { deliver(AppEvent{AppEventKind::Exit}); });
        return status;
    }

    Window* window(std::string_view label) override { return gtk_window_labelled(label); }

    Result<Window*> create_window(WindowSpec spec) override {
        if (spec.label.empty() || m_windows.count(spec.label))
            return make_error("a window labelled `" + spec.label + "` already exists");
        const std::string label = spec.label;
        auto window = std::make_unique<GtkMainWindow>(m_app.get(), context(), std::move(spec),
                                                      m_spec, m_media_permission);
        if (m_icon.pixbuf())
            gtk_window_set_icon(window->gtk_window(), m_icon.pixbuf());
        if (m_menu.model())
            window->set_menu_model(m_menu.model(), m_menu.title());
        Window* raw = window.get();
        m_windows.emplace(label, std::move(window));
        return raw;
    }

    void quit() override {
        if (m_quitting)
            return;
        m_quitting = true;
        deliver(AppEvent{AppEventKind::ExitRequested});
        for (auto& [label, window] : m_windows)
            window->destroy();
        g_application_quit(G_APPLICATION(m_app.get()));
    }

    corvantile::Badge& badge() override {
        if (!m_badge)
            m_badge = std::make_unique<LauncherEntryBadge>(
                g_application_get_dbus_connection(G_APPLICATION(m_app.get())));
        return *m_badge;
    }
    corvantile::Opener& opener() override { return m_opener; }
    corvantile::AudioOut& audio_out() override { return *m_audio_out; }
    corvantile::MediaPlayers& media_players() override {
        if (!m_media_players)
            m_media_players = std::make_unique<MprisPlayers>(
                g_application_get_dbus_connection(G_APPLICATION(m_app.get())));
        return *m_media_players;
    }
    corvantile::AppIcon& icon() override { return m_icon; }
    corvantile::AppMenu& menu() override { return m_menu; }
    corvantile::DownloadFiles& download_files() override { return m_download_files; }
    corvantile::WebsiteData& website_data() override {
        if (!m_website_data)
            m_website_data = std::make_unique<GtkWebsiteData>(context());
        return *m_website_data;
    }
    corvantile::Dialogs& dialogs() override { return m_dialogs; }
    corvantile::Notifier& notifier() override {
        if (!m_notifier)
            m_notifier = make_desktop_notifier();
        return *m_notifier;
    }
    corvantile::WindowControl& window_control(std::string_view label) override {
        return facilities(label).control;
    }
    corvantile::ThemeControl& theme(std::string_view label) override {
        return facilities(label).theme;
    }
    corvantile::WebInspector& web_inspector(std::string_view label) override {
        return facilities(label).inspector;
    }

private:
    GtkMainWindow* gtk_window_labelled(std::string_view label) {
        auto it = m_windows.find(label);
        // A destroyed window is no window for the system code (work queued before the quit
        // may still ask for it).
        return it == m_windows.end() || it->second->destroyed() ? nullptr : it->second.get();
    }

    WindowFacilities& facilities(std::string_view label) {
        auto it = m_facilities.find(label);
        if (it == m_facilities.end()) {
            std::string key(label);
            WindowFinder find = [this, key] { return gtk_window_labelled(key); };
            it = m_facilities
                     .emplace(key, std::make_unique<WindowFacilities>(*this, key, find, m_portal))
                     .first;
        }
        return *it->second;
    }

    void show_icon() {
        for (auto& [label, window] : m_windows)
            gtk_window_set_icon(window->gtk_window(), m_icon.pixbuf());
    }

    void show_menu() {
        for (auto& [label, window] : m_windows)
            window->set_menu_model(m_menu.model(), m_menu.title());
    }

    void deliver(const AppEvent& event) {
        if (m_spec.on_event)
            m_spec.on_event(*this, event);
    }

    WebKitWebContext* context() {
        if (m_context)
            return m_context;
        // The default context lives as long as the process.
        m_context = webkit_web_context_get_default();
        if (!m_spec.local_origin.scheme.empty()) {
            const std::string& scheme = m_spec.local_origin.scheme;
            webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), serve_local_file,
                                                   &m_spec.local_origin, nullptr);
            WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        }
        if (!m_spec.trusted_certificate_pem.empty()) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(GTlsCertificate) certificate =
                g_tls_certificate_new_from_pem(m_spec.trusted_certificate_pem.c_str(), -1, &error);
            if (!certificate)
                panic(std::string("the test certificate does not load: ") +
                      (error ? error->message : "?"));
            webkit_web_context_allow_tls_certificate_for_host(
                m_context, certificate, m_spec.trusted_certificate_host.c_str());
        }
        g_signal_connect(m_context, "download-started", G_CALLBACK(on_download_started), this);
        serve_bridge_socket(m_context,
                            [this](std::uint64_t page, std::string_view posted,
                                   std::shared_ptr<BridgeConnection> from, std::uint64_t id) {
                                for (auto& [label, window] : m_windows)
                                    if (window->take_socket_call(page, posted, from, id))
                                        return;
                                from->answer(id, false, "the call was dropped");
                            });
        return m_context;
    }

    GtkMainWindow* window_of(WebKitWebView* view) {
        for (auto& [label, window] : m_windows)
            if (window->web_view() == view)
                return window.get();
        return nullptr;
    }

    static void on_startup(GApplication* app, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        guard_main([&] {
            // Only the primary instance starts up. Without a session bus every launch is
            // primary, so the lock in the private folder tells a second one.
            self->m_instance_lock = claim_single_instance();
            self->m_started = true;
            self->m_portal.start(g_application_get_dbus_connection(app));
            // Closing the window hides it; only quitting ends the application.
            g_application_hold(app);
            install_quit_action(GTK_APPLICATION(app), [self] { self->quit(); });
            for (int signal : {SIGTERM, SIGINT, SIGHUP})
                self->m_signal_sources.push_back(g_unix_signal_add(
                    signal,
                    [](gpointer d) -> gboolean {
                        guard_main([&] { static_cast<GtkApp*>(d)->quit(); });
                        return G_SOURCE_CONTINUE;
                    },
                    self));
            if (self->m_spec.setup) {
                auto ready = self->m_spec.setup(*self);
                if (!ready) {
                    report_panic({"<unknown location>", "Failed to setup app: " + ready.error()});
                    std::_Exit(101);
                }
            }
            self->deliver(AppEvent{AppEventKind::Ready});
        });
    }

    static void on_activate(GApplication*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        guard_main([&] {
            // The first activation is this launch's own; every later one is a launch of
            // another process that handed over to this one.
            if (!self->m_activated) {
                self->m_activated = true;
                return;
            }
            if (self->m_spec.on_second_launch)
                self->m_spec.on_second_launch(*self, {}, "");
        });
    }

    static void on_open(GApplication*, GFile** files, int count, const char*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        guard_main([&] {
            // A launch with arguments opens instead of activating; after this launch's own,
            // it is another process that handed over, and brings the window back whatever
            // it carries.
            const bool second_launch = self->m_activated;
            self->m_activated = true;
            std::vector<std::string> urls;
            for (int i = 0; i < count; ++i) {
                g_autofree char* uri = g_file_get_uri(files[i]);
                urls.emplace_back(uri ? uri : "");
            }
            if (self->m_spec.on_open)
                self->m_spec.on_open(*self, urls);
            if (second_launch && self->m_spec.on_second_launch)
                self->m_spec.on_second_launch(*self, std::move(urls), "");
        });
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        guard_main([&] {
            GtkMainWindow* window = self->window_of(webkit_download_get_web_view(download));
            if (window && window->hooks().download)
                watch_download(download, ++self->m_download_count, window->hooks().download);
        });
    }

    AppSpec m_spec;
    GObjectPtr<GtkApplication> m_app;
    const bool m_started_before;
    WebKitWebContext* m_context = nullptr; // the default one, once set up
    std::unique_ptr<LauncherEntryBadge> m_badge;
    std::unique_ptr<corvantile::Notifier> m_notifier;
    GioOpener m_opener;
    std::unique_ptr<AudioOut> m_audio_out = make_desktop_audio_out();
    std::unique_ptr<MprisPlayers> m_media_players;
    PortalColorScheme m_portal;
    GtkAppIcon m_icon;
    GtkAppMenu m_menu;
    GtkDownloadFiles m_download_files;
    std::unique_ptr<GtkWebsiteData> m_website_data;
    std::uint64_t m_download_count = 0;
    GtkDialogs m_dialogs;
    // The person's answers about the microphone and camera, for this launch: one for every
    // window.
    MediaPermission m_media_permission;
    std::map<std::string, std::unique_ptr<GtkMainWindow>, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<WindowFacilities>, std::less<>> m_facilities;
    std::vector<guint> m_signal_sources;
    bool m_started = false;
    // The one-instance-per-user lock, held for the life of the process.
    UniqueFd m_instance_lock;
    bool m_activated = false;
    bool m_quitting = false;
};

class GtkFramework final : public Framework {
public:
    GtkFramework() {
        // Before the toolkit reads it: a dark variant named here would override every theme
        // the page asks for. The theme itself is kept (set below once the toolkit runs), the
        // variable goes, and the programs this process opens get it back.
        const char* theme = g_getenv("GTK_THEME");
        if (auto name = theme ? theme_without_dark_variant(theme) : std::nullopt) {
            m_child_env.emplace_back("GTK_THEME", theme);
            m_theme_name = std::move(*name);
            g_unsetenv("GTK_THEME");
        }
    }

    void claim_early(std::string_view application_id) override {
        // Without a display the launch goes on as it would, to end where it always did.
        if (!gtk_init_check(nullptr, nullptr))
            return;
        const std::string id(application_id);
        m_claimed = GObjectPtr<GtkApplication>::adopt(
            gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN));
        GApplication* app = G_APPLICATION(m_claimed.get());
        const gulong heard =
            g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer started) {
                                 *static_cast<bool*>(started) = true;
                             }),
                             &m_started);
        // A failure is left to the run, which registers again and says why.
        g_application_register(app, nullptr, nullptr);
        g_signal_handler_disconnect(app, heard);
        // The first instance on the bus (without a bus every launch looks first, and the lock
        // taken at start-up tells a second one later: it must not share the engine's files
        // with the first even for a moment).
        if (m_started && g_application_get_dbus_connection(app))
            start_network_process();
    }

    double measure_titlebar_height() override {
        if (!gtk_init_check(nullptr, nullptr))
            return NAN;
        if (m_theme_name)
            g_object_set(gtk_settings_get_default(), "gtk-theme-name", m_theme_name->c_str(),
                         nullptr);
        // The bar the window lays over its page, in a window of its own that is never shown,
        // so the theme styles it as it will on screen.
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_titlebar(GTK_WINDOW(window), gtk_event_box_new());
        GtkWidget* overlay = gtk_overlay_new();
        GtkWidget* bar = build_overlay_titlebar_for_measuring();
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show_all(bar);
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height(bar, &minimum, &natural);
        gtk_widget_destroy(window);
        return double(natural);
    }

    int run(AppSpec spec, int argc, char** argv) override {
        install_main_thread_poster();
        // Never destroyed: command tasks and posted closures may hold the application after
        // its event loop ended.
        const bool claimed =
            m_claimed &&
            spec.application_id == g_application_get_application_id(G_APPLICATION(m_claimed.get()));
        static GtkApp* const app = new GtkApp(
            std::move(spec), m_child_env,
            claimed ? std::move(m_claimed) : GObjectPtr<GtkApplication>(), claimed && m_started);
        return app->run(argc, argv);
    }

private:
    // The page's first request waits on the engine's network process, which the engine starts
    // only for the first web view, after the launch's set-up; started now, it gets ready while
    // the launch measures its title bar, reads its state and builds its window. Any question
    // to it starts it: the cookie policy is the cheapest, and changes nothing.
    static void start_network_process() {
        WebKitCookieManager* cookies =
            webkit_web_context_get_cookie_manager(webkit_web_context_get_default());
        webkit_cookie_manager_get_accept_policy(
            cookies, nullptr,
            [](GObject* manager, GAsyncResult* result, gpointer) {
                webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(manager),
                                                               result, nullptr);
            },
            nullptr);
    }

    GObjectPtr<GtkApplication> m_claimed;
    bool m_started = false;
    std::optional<std::string> m_theme_name;
    std::vector<std::pair<std::string, std::string>> m_child_env;
};

} // namespace

} // namespace corvantile::platform::gtk

namespace corvantile::platform {
std::unique_ptr<Framework> make_framework() {
    return std::make_unique<gtk::GtkFramework>();
}
} // namespace corvantile::platform
