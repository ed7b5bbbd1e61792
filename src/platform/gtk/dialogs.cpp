#include "platform/gtk/dialogs.hpp"

#include "platform/gtk/signal.hpp"

namespace corvantile::platform::gtk {

namespace {

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
        return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

} // namespace

void GtkDialogs::show_message(MessageDialogSpec spec,
                              std::function<void(std::optional<std::size_t>)> answer) {
    GtkWindow* parent = m_parent ? m_parent() : nullptr;
    // The text goes in as a format argument, never as the format itself.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(spec.kind), GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    // Text from outside may hold a word longer than the screen is wide: it breaks between
    // characters where no space is, so the dialog and its buttons stay on the screen.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    g_autoptr(GList) labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = labels; item; item = item->next) {
        if (!GTK_IS_LABEL(item->data))
            continue;
        gtk_label_set_line_wrap(GTK_LABEL(item->data), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(GTK_LABEL(item->data), 60);
    }
    // Each button answers its own index; closing the dialog (Escape, the window manager's
    // close) answers a negative response, which is no button.
    for (std::size_t i = 0; i < spec.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), gint(i));
    const std::uint64_t ticket = spec.ticket;
    if (ticket != 0) {
        m_open[ticket] = dialog;
        // Also when it goes with its parent window, unanswered.
        connect<void(GtkWidget*)>(dialog, "destroy",
                                  [this, ticket](GtkWidget*) { m_open.erase(ticket); });
    }
    connect<void(GtkDialog*, gint)>(
        dialog, "response",
        [this, ticket, answer = std::move(answer)](GtkDialog* self, gint response) {
            std::optional<std::size_t> button;
            if (response >= 0)
                button = std::size_t(response);
            if (ticket != 0)
                m_open.erase(ticket);
            // The dialog goes first: the answer may show the next one.
            gtk_widget_destroy(GTK_WIDGET(self));
            answer(button);
        });
    gtk_widget_show_all(dialog);
}

void GtkDialogs::close_message(std::uint64_t ticket) {
    auto open = m_open.find(ticket);
    if (open == m_open.end())
        return;
    // Answered as a dialog closed without a button; the response handler destroys it.
    gtk_dialog_response(GTK_DIALOG(open->second), GTK_RESPONSE_DELETE_EVENT);
}

void GtkDialogs::pick_folder(FolderPickerSpec spec,
                             std::function<void(std::optional<std::string>)> answer) {
    GtkWindow* parent = m_parent ? m_parent() : nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        spec.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The chooser holds the only reference while it is up; the response drops it.
    connect<void(GtkNativeDialog*, gint)>(
        chooser, "response", [answer = std::move(answer)](GtkNativeDialog* self, gint response) {
            std::optional<std::string> folder;
            if (response == GTK_RESPONSE_ACCEPT) {
                // The file name in the system's own bytes, as the file system has it.
                g_autofree char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
                if (name)
                    folder = std::string(name);
            }
            answer(std::move(folder));
            g_object_unref(self);
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace corvantile::platform::gtk
