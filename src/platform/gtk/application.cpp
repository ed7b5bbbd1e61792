#include "base/log.hpp"
#include "base/panic.hpp"
#include "config/assets.hpp"
#include "config/commands.hpp"
#include "platform/app.hpp"
#include "platform/gtk/desktop_services.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/toolkit_theme.hpp"

#include <cmath>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

namespace {

// Icons larger than this are scaled down while they decode, so a page cannot make the
// process hold a huge picture.
constexpr int kIconMaxSide = 1024;

// The standard Quit: at the end of the title bar's menu and on Ctrl+Q, through the same exit
// as a termination signal.
constexpr const char* kQuitAction = "quit";
constexpr const char* kQuitAccelerator = "<Primary>q";

void serve_local_asset(WebKitURISchemeRequest* request, gpointer) {
    guard_main([&] {
        const char* path = webkit_uri_scheme_request_get_path(request);
        const std::string key(asset_key_for_path(path ? path : ""));
        auto bytes = lookup_asset(key);
        if (!bytes) {
            GError* error =
                g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", key.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = bytes->size();
        GBytes* data = g_bytes_new(bytes->data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        const std::string mime(asset_mime_type(key));
        webkit_uri_scheme_request_finish(request, stream, gint64(size), mime.c_str());
        g_object_unref(stream);
        g_bytes_unref(data);
    });
}

GdkPixbuf* decode_icon(const std::vector<unsigned char>& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer) {
                         const int side = std::max(width, height);
                         if (side > kIconMaxSide)
                             gdk_pixbuf_loader_set_size(l, std::max(1, width * kIconMaxSide / side),
                                                        std::max(1, height * kIconMaxSide / side));
                     }),
                     nullptr);
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader))
            pixbuf = GDK_PIXBUF(g_object_ref(decoded));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

class GtkApp final : public App {
public:
    // `child_env`: variables this process changed for itself that the programs it opens get
    // back as they were.
    GtkApp(AppSpec spec, std::vector<std::pair<std::string, std::string>> child_env)
        : m_spec(std::move(spec)) {
        for (auto& [name, value] : child_env)
            m_opener.set_child_env(std::move(name), std::move(value));
        m_app = gtk_application_new(m_spec.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
        g_signal_connect(m_app, "startup", G_CALLBACK(on_startup), this);
        g_signal_connect(m_app, "activate", G_CALLBACK(on_activate), this);
        g_signal_connect(m_app, "open", G_CALLBACK(on_open), this);
    }
    ~GtkApp() override {
        m_windows.clear();
        if (m_menu)
            g_object_unref(m_menu);
        g_object_unref(m_app);
    }
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    int run(int argc, char** argv) {
        const int status = g_application_run(G_APPLICATION(m_app), argc, argv);
        if (m_started)
            guard_main([&] { deliver(AppEvent{AppEventKind::Exit}); });
        return status;
    }

    Window* window(std::string_view label) override {
        auto it = m_windows.find(label);
        // A destroyed window is no window for the system code (work queued before the quit
        // may still ask for it).
        return it == m_windows.end() || it->second->destroyed() ? nullptr : it->second.get();
    }

    Result<Window*> create_window(WindowSpec spec) override {
        if (spec.label.empty() || m_windows.count(spec.label))
            return make_error("a window labelled `" + spec.label + "` already exists");
        const std::string label = spec.label;
        auto window = std::make_unique<GtkMainWindow>(m_app, context(), std::move(spec), m_spec);
        if (m_icon)
            gtk_window_set_icon(window->gtk_window(), m_icon);
        if (m_menu)
            window->set_menu_model(G_MENU_MODEL(m_menu), m_menu_title);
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
        g_application_quit(G_APPLICATION(m_app));
    }

    void set_icon(const std::vector<unsigned char>* png) override {
        GdkPixbuf* pixbuf = png ? decode_icon(*png) : nullptr;
        if (m_icon)
            g_object_unref(m_icon);
        m_icon = pixbuf;
        if (pixbuf) {
            gtk_window_set_default_icon(pixbuf);
        } else {
            gtk_window_set_default_icon_list(nullptr);
            gtk_window_set_default_icon_name(m_spec.application_id.c_str());
        }
        for (auto& [label, window] : m_windows)
            gtk_window_set_icon(window->gtk_window(), pixbuf);
    }

    corvantile::Badge& badge() override {
        if (!m_badge)
            m_badge = std::make_unique<LauncherEntryBadge>(
                g_application_get_dbus_connection(G_APPLICATION(m_app)));
        return *m_badge;
    }

    corvantile::Opener& opener() override { return m_opener; }

    Result<void> set_view_menu(std::string title, std::vector<MenuItem> items,
                               std::function<void(const std::string&, bool)> on_activate) override {
        m_on_menu = std::make_shared<std::function<void(const std::string&, bool)>>(
            std::move(on_activate));
        if (m_menu)
            g_object_unref(m_menu);
        m_menu = g_menu_new();
        m_menu_title = title;
        GMenu* section = g_menu_new();
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(m_menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const auto& item : items) {
            if (item.kind == MenuItem::Kind::Separator) {
                close_section();
                continue;
            }
            if (item.id.empty() || !g_action_name_is_valid(item.id.c_str())) {
                g_object_unref(section);
                return make_error("menu item id `" + item.id + "` is not an action name");
            }
            if (item.id == kQuitAction) {
                g_object_unref(section);
                return make_error("menu item id `" + item.id + "` is the framework's own");
            }
            GSimpleAction* action =
                item.kind == MenuItem::Kind::Check
                    ? g_simple_action_new_stateful(item.id.c_str(), nullptr,
                                                   g_variant_new_boolean(item.checked))
                    : g_simple_action_new(item.id.c_str(), nullptr);
            auto* handler = new MenuHandler{m_on_menu, item.id};
            g_signal_connect_data(action, "activate", G_CALLBACK(on_menu_activate), handler,
                                  [](gpointer h, GClosure*) { delete static_cast<MenuHandler*>(h); },
                                  GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action));
            g_object_unref(action);
            const std::string detailed = "app." + item.id;
            g_menu_append(section, item.title.c_str(), detailed.c_str());
            if (!item.accelerator.empty()) {
                const char* accels[] = {item.accelerator.c_str(), nullptr};
                gtk_application_set_accels_for_action(m_app, detailed.c_str(), accels);
            }
        }
        close_section();
        g_menu_append(section, "Quit", (std::string("app.") + kQuitAction).c_str());
        close_section();
        g_object_unref(section);
        for (auto& [label, window] : m_windows)
            window->set_menu_model(G_MENU_MODEL(m_menu), m_menu_title);
        return {};
    }

    void set_menu_item_checked(const std::string& id, bool checked) override {
        GAction* action = g_action_map_lookup_action(G_ACTION_MAP(m_app), id.c_str());
        if (action && G_IS_SIMPLE_ACTION(action) && g_action_get_state_type(action))
            g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
    }

    std::optional<std::uint32_t> portal_color_scheme() const override {
        return m_portal.value();
    }

    void on_portal_color_scheme_changed(std::function<void()> on_change) override {
        m_portal.set_listener(std::move(on_change));
    }

private:
    struct MenuHandler {
        std::shared_ptr<std::function<void(const std::string&, bool)>> callback;
        std::string id;
    };

    static void on_menu_activate(GSimpleAction* action, GVariant*, gpointer data) {
        guard_main([&] {
            auto* handler = static_cast<MenuHandler*>(data);
            bool checked = false;
            if (GVariant* state = g_action_get_state(G_ACTION(action))) {
                // A check item turns over when activated; the handler may set it back.
                checked = !g_variant_get_boolean(state);
                g_variant_unref(state);
                g_simple_action_set_state(action, g_variant_new_boolean(checked));
            }
            if (handler->callback && *handler->callback)
                (*handler->callback)(handler->id, checked);
        });
    }

    void deliver(const AppEvent& event) {
        if (m_spec.on_event)
            m_spec.on_event(*this, event);
    }

    WebKitWebContext* context() {
        WebKitWebContext* context = webkit_web_context_get_default();
        if (!m_context_ready) {
            m_context_ready = true;
            const std::string scheme(kLocalScheme);
            webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local_asset,
                                                   nullptr, nullptr);
            WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            if (!m_spec.trusted_certificate_pem.empty()) {
                GError* error = nullptr;
                GTlsCertificate* certificate = g_tls_certificate_new_from_pem(
                    m_spec.trusted_certificate_pem.c_str(), -1, &error);
                if (!certificate)
                    panic(std::string("the test certificate does not load: ") +
                          (error ? error->message : "?"));
                webkit_web_context_allow_tls_certificate_for_host(
                    context, certificate, m_spec.trusted_certificate_host.c_str());
                g_object_unref(certificate);
            }
            g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
        }
        return context;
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
            self->m_started = true;
            self->m_portal.start(g_application_get_dbus_connection(app));
            // Closing the window hides it; only quitting ends the application.
            g_application_hold(app);
            GSimpleAction* quit = g_simple_action_new(kQuitAction, nullptr);
            g_signal_connect(quit, "activate",
                             G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
                                 guard_main([&] { static_cast<GtkApp*>(d)->quit(); });
                             }),
                             self);
            g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
            g_object_unref(quit);
            const char* quit_accels[] = {kQuitAccelerator, nullptr};
            gtk_application_set_accels_for_action(
                GTK_APPLICATION(app), (std::string("app.") + kQuitAction).c_str(), quit_accels);
            for (int signal : {SIGTERM, SIGINT, SIGHUP})
                g_unix_signal_add(
                    signal,
                    [](gpointer d) -> gboolean {
                        guard_main([&] { static_cast<GtkApp*>(d)->quit(); });
                        return G_SOURCE_CONTINUE;
                    },
                    self);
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
                char* uri = g_file_get_uri(files[i]);
                urls.emplace_back(uri ? uri : "");
                g_free(uri);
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
            if (!window || !window->hooks().download)
                return;
            auto hook = window->hooks().download;
            auto failed = std::make_shared<bool>(false);
            auto url_of = [](WebKitDownload* d) {
                const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
                return std::string(uri ? uri : "");
            };
            auto* decide = new std::function<gboolean(WebKitDownload*, const char*)>(
                [hook, url_of](WebKitDownload* d, const char* suggested) -> gboolean {
                    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                    std::string proposed = std::string(folder ? folder : g_get_home_dir()) + "/" +
                                           (suggested ? suggested : "download");
                    DownloadEvent event{DownloadEvent::Kind::Started, url_of(d), proposed, false};
                    if (!hook(event)) {
                        webkit_download_cancel(d);
                        return TRUE;
                    }
                    char* uri = g_filename_to_uri(event.destination.c_str(), nullptr, nullptr);
                    if (uri) {
                        webkit_download_set_destination(d, uri);
                        g_free(uri);
                    }
                    return TRUE;
                });
            g_signal_connect_data(
                download, "decide-destination",
                G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer fn) -> gboolean {
                    gboolean done = FALSE;
                    guard_main([&] {
                        done =
                            (*static_cast<std::function<gboolean(WebKitDownload*, const char*)>*>(
                                fn))(d, suggested);
                    });
                    return done;
                }),
                decide,
                [](gpointer fn, GClosure*) {
                    delete static_cast<std::function<gboolean(WebKitDownload*, const char*)>*>(fn);
                },
                GConnectFlags(0));
            auto* finish = new std::function<void(WebKitDownload*, bool)>(
                [hook, url_of, failed](WebKitDownload* d, bool is_failure) {
                    if (is_failure) {
                        *failed = true;
                        return;
                    }
                    const char* destination = webkit_download_get_destination(d);
                    char* path =
                        destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
                    DownloadEvent event{DownloadEvent::Kind::Finished, url_of(d), path ? path : "",
                                        !*failed};
                    g_free(path);
                    hook(event);
                });
            g_signal_connect_data(
                download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer fn) {
                    guard_main([&] {
                        (*static_cast<std::function<void(WebKitDownload*, bool)>*>(fn))(d, true);
                    });
                }),
                finish, nullptr, GConnectFlags(0));
            // "finished" follows "failed" too; it owns the closure.
            g_signal_connect_data(
                download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer fn) {
                    guard_main([&] {
                        (*static_cast<std::function<void(WebKitDownload*, bool)>*>(fn))(d, false);
                    });
                }),
                finish,
                [](gpointer fn, GClosure*) {
                    delete static_cast<std::function<void(WebKitDownload*, bool)>*>(fn);
                },
                GConnectFlags(0));
        });
    }

    AppSpec m_spec;
    GtkApplication* m_app = nullptr;
    std::unique_ptr<LauncherEntryBadge> m_badge;
    GioOpener m_opener;
    PortalColorScheme m_portal;
    GMenu* m_menu = nullptr;
    std::string m_menu_title;
    std::shared_ptr<std::function<void(const std::string&, bool)>> m_on_menu;
    std::map<std::string, std::unique_ptr<GtkMainWindow>, std::less<>> m_windows;
    GdkPixbuf* m_icon = nullptr;
    bool m_context_ready = false;
    bool m_started = false;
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

    double measure_titlebar_height() override {
        if (!gtk_init_check(nullptr, nullptr))
            return NAN;
        if (m_theme_name)
            g_object_set(gtk_settings_get_default(), "gtk-theme-name", m_theme_name->c_str(),
                         nullptr);
        // The same bar the window lays over its page, in a window of its own that is never
        // shown, so the theme styles it as it will on screen.
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_titlebar(GTK_WINDOW(window), gtk_event_box_new());
        GtkWidget* overlay = gtk_overlay_new();
        GtkWidget* bar = build_overlay_titlebar();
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
        static GtkApp* const app = new GtkApp(std::move(spec), m_child_env);
        return app->run(argc, argv);
    }

private:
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
