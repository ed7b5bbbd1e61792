#include "native_dialogs.hpp"

#include <atomic>
#include <gtest/gtest.h>

namespace corvantile::gui_test {

GtkWindow* shown_dialog(GType type) {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WINDOW(item->data);
    g_list_free(toplevels);
    return found;
}

bool dialog_is_up(Driver& d, GType type) {
    return Driver::wait_until(
        [&] { return d.on_main([&] { return shown_dialog(type) != nullptr; }); });
}

bool dialog_is_gone(Driver& d, GType type) {
    return Driver::wait_until(
        [&] { return d.on_main([&] { return shown_dialog(type) == nullptr; }); });
}

void press(GtkWindow* dialog, int response) {
    ASSERT_NE(dialog, nullptr);
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
}

MessageDialogView shown_message_dialog(Driver& d) {
    return d.on_main([] {
        MessageDialogView view;
        GtkWindow* dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
        if (!dialog)
            return view;
        const char* title = gtk_window_get_title(dialog);
        view.title = title ? title : "";
        g_autofree char* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        view.text = text ? text : "";
        // The dialog facility gives each button its index as its response.
        for (int i = 0;; ++i) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i);
            if (!button)
                break;
            view.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
        }
        return view;
    });
}

namespace {

void note_drawn(GtkWidget*, cairo_t*, gpointer drawn) {
    static_cast<std::atomic<bool>*>(drawn)->store(true);
}

} // namespace

std::optional<Screen> screenshot_of_message_dialog(Driver& d, const std::string& name) {
    // Drawn once after this point: the whole dialog is asked to draw again, and its draw
    // handler runs inside the frame that puts the pixels on the X server.
    std::atomic<bool> drawn{false};
    GtkWindow* dialog = nullptr;
    gulong handler = 0;
    d.on_main([&] {
        dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
        if (!dialog || !gtk_widget_get_mapped(GTK_WIDGET(dialog))) {
            dialog = nullptr;
            return;
        }
        g_object_ref(dialog);
        handler = g_signal_connect_after(dialog, "draw", G_CALLBACK(note_drawn), &drawn);
        gtk_widget_queue_draw(GTK_WIDGET(dialog));
    });
    EXPECT_NE(dialog, nullptr) << "no mapped message dialog";
    if (!dialog)
        return std::nullopt;
    EXPECT_TRUE(Driver::wait_until([&] { return drawn.load(); }));
    // The frame has ended by the time the main loop runs this; the round trip makes the
    // server carry out every drawing request before the screen is read.
    d.on_main([&] {
        g_signal_handler_disconnect(dialog, handler);
        g_object_unref(dialog);
        gdk_display_sync(gdk_display_get_default());
    });
    return take_screenshot(name);
}

} // namespace corvantile::gui_test
