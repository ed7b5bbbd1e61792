// A bare WebKitGTK window: one 1280 x 832 window with one web view on one page, nothing else.
// The yardstick of bench/startup, which learns that the page has loaded from the page itself.
//
// With --message-handler, the page also gets the engine's own script-message handler with
// replies, "bench", answered at once on the main thread with "{}": the floor of any bridge
// built on the engine's messages, for the bench's bridge page.
#include <cstdio>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) {
    g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(value), "{}");
    webkit_script_message_reply_return_value(reply, answer);
    return TRUE;
}

GtkWidget* web_view_with_message_handler() {
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench",
                     G_CALLBACK(answer_at_once), nullptr);
    return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
}

} // namespace

int main(int argc, char** argv) {
    const bool message_handler = argc == 3 && std::strcmp(argv[1], "--message-handler") == 0;
    if (argc != 2 && !message_handler) {
        std::fprintf(stderr, "usage: bare_webkit [--message-handler] URL\n");
        return 2;
    }
    const char* url = argv[argc - 1];
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
    GtkWidget* view = message_handler ? web_view_with_message_handler() : webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}
