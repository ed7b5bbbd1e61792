/*
 * Shows desktop notifications over D-Bus without waiting for the server's answers. start connects,
 * subscribes to signals and asks what the server offers; show sends a notification, asking that
 * question first if no answer is held. Replies and signals come back through the main context into
 * State, which matches clicks to notifications by the server's id. State is shared with pending
 * calls and subscriptions, so it may outlive the notifier, and its alive flag then keeps late
 * callbacks from acting.
 */
#include "platform/linux/dbus_notifier.hpp"

#include "base/panic.hpp"
#include "platform/linux/png_picture.hpp"

#include <gio/gio.h>
#include <map>
#include <optional>

namespace corvantile::platform::linux_desktop {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct Capabilities {
    bool actions = false;
    // The server reads bodies as markup (a subset of HTML): ours are plain text.
    bool body_markup = false;
};

using Reply = std::function<void(GVariant* reply, const GError* error)>;

// An image-data hint: the pixels themselves, in the layout the notification protocol names.
GVariant* image_data(GdkPixbuf* pixbuf) {
    gsize length = 0;
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    length = gdk_pixbuf_get_byte_length(pixbuf);
    // The array copies the pixels, so the pixbuf may be freed once this returns. The new value is
    // floating and is taken over by the tuple built from it.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels, length, 1);
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                         gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_has_alpha(pixbuf),
                         gdk_pixbuf_get_bits_per_sample(pixbuf), gdk_pixbuf_get_n_channels(pixbuf),
                         data);
}

} // namespace

struct DbusNotifier::State : std::enable_shared_from_this<State> {
    // What is kept for a notification that can still be clicked. The token arrives in a signal of
    // its own and waits here for the click.
    struct Open {
        std::function<void(std::optional<std::string>)> on_click;
        std::optional<std::string> activation_token;
    };

    std::string bus_address;
    NotifierLimits limits;
    GDBusConnection* bus = nullptr;
    std::string app_id;
    // Empty until the server has answered, and again after its name changes hands; show takes
    // empty as the cue to ask.
    std::optional<Capabilities> capabilities;
    // Raised by show and lowered once for each notification, either when Notify is answered or
    // when the capabilities question before it fails.
    std::size_t in_flight = 0;
    // Keyed by the id the server gave. Notifications without a click handler are not entered.
    std::map<guint32, Open> open;
    std::vector<guint> subscriptions;
    // False once the notifier is gone: replies still in flight find nothing to do.
    bool alive = true;

    ~State() {
        if (bus)
            g_object_unref(bus);
    }

    // One asynchronous call with the time limit; `reply` runs on this thread's main context.
    void call(const char* method, GVariant* parameters, const GVariantType* reply_type,
              Reply reply) {
        struct Pending {
            std::shared_ptr<State> state;
            Reply reply;
        };
        g_dbus_connection_call(
            bus, kName, kPath, kInterface, method, parameters, reply_type,
            // Starting the server on demand is how notification servers are meant to come up.
            G_DBUS_CALL_FLAGS_NONE, int(limits.call.count()), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the Pending allocated for this call, so it is freed on every way out.
                // The call is finished even when the notifier is gone, since the value or error it
                // yields must still be released.
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* error = nullptr;
                GVariant* value =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (pending->state->alive)
                    run_catching_panics([&] { pending->reply(value, error); });
                if (value)
                    g_variant_unref(value);
                if (error)
                    g_error_free(error);
            },
            new Pending{shared_from_this(), std::move(reply)});
    }

    // Turns a failed call into text for the user. A time-out names the limit, 5000 ms by default;
    // other errors lose the "GDBus.Error:" prefix with the remote error's name.
    std::string sentence(const GError* error) const {
        if (!error)
            return "the notification server gave no answer";
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            return "the notification server did not answer within " +
                   std::to_string(limits.call.count()) + " ms";
        // Stripping the prefix rewrites the message in place, and this error belongs to the
        // caller, so a copy is changed.
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        std::string text = copy->message;
        g_error_free(copy);
        return text;
    }

    // Stores the answer before calling `then`, so `then` may read capabilities when it is given no
    // error. On failure the stored value is left as it was.
    void ask_capabilities(std::function<void(std::optional<std::string> error)> then) {
        // GDBus turns a reply of any other type into an error, so the unpacking below can rely on
        // an array of strings.
        call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
             [this, then = std::move(then)](GVariant* reply, const GError* error) {
                 if (!reply) {
                     then(sentence(error));
                     return;
                 }
                 Capabilities found;
                 g_autoptr(GVariantIter) iter = nullptr;
                 const gchar* capability = nullptr;
                 g_variant_get(reply, "(as)", &iter);
                 // "&s" lends a pointer into the reply instead of copying, so the names are not
                 // freed and must not be kept past it.
                 while (g_variant_iter_next(iter, "&s", &capability)) {
                     const std::string_view name(capability);
                     found.actions |= name == "actions";
                     found.body_markup |= name == "body-markup";
                 }
                 capabilities = found;
                 then(std::nullopt);
             });
    }

    // Sends one notification that show has already counted in in_flight. `request` is shared with
    // the reply handler, which takes the click handler out of it only once the server has given an
    // id.
    void notify(std::shared_ptr<NotificationRequest> request, std::shared_ptr<GVariant> picture,
                std::function<void(std::string)> failed) {
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // Actions are listed as pairs of key and label. Without a click handler the list stays
        // empty, so the server is offered no action to report.
        if (request->on_click) {
            g_variant_builder_add(&actions, "s", "default");
            g_variant_builder_add(&actions, "s", "Open");
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(app_id.c_str()));
        if (picture)
            g_variant_builder_add(&hints, "{sv}", "image-data", picture.get());
        std::string body = request->body;
        // Escaped only for a server that reads markup: there an ampersand or angle bracket then
        // shows as typed, while a plain-text server would show the escapes themselves.
        if (capabilities && capabilities->body_markup) {
            g_autofree gchar* escaped = g_markup_escape_text(body.data(), gssize(body.size()));
            body = escaped;
        }
        // The 0 asks for a new notification instead of replacing one, and -1 leaves the display
        // time to the server. g_variant_new ends both builders, so neither needs clearing.
        call("Notify",
             g_variant_new("(susssasa{sv}i)", app_id.c_str(), guint32(0), "",
                           request->title.c_str(), body.c_str(), &actions, &hints, gint32(-1)),
             G_VARIANT_TYPE("(u)"),
             [this, request, failed = std::move(failed)](GVariant* reply, const GError* error) {
                 // Comes before the early returns, so a refused notification gives its place back
                 // as well.
                 --in_flight;
                 if (!reply) {
                     if (failed)
                         failed(sentence(error));
                     return;
                 }
                 guint32 id = 0;
                 g_variant_get(reply, "(u)", &id);
                 if (!request->on_click)
                     return;
                 open[id] = Open{std::move(request->on_click), std::nullopt};
                 // Drops the lowest id first, which is the oldest as long as the server counts
                 // upwards. With the default limit of 256, a 257th entry pushes out one.
                 while (open.size() > limits.open)
                     open.erase(open.begin());
             });
    }

    // The server's name changed hands (it ended, or another took its place, as a restarted one
    // does). Its notifications went with it, and the next one may number its own from 1 again:
    // a click on one of those is no click on ours. What it offers is asked again.
    void on_server_changed() {
        open.clear();
        capabilities.reset();
    }

    void on_signal(const gchar* signal, GVariant* parameters) {
        if (g_strcmp0(signal, "NameOwnerChanged") == 0) {
            on_server_changed();
            return;
        }
        // The subscription matches names, not argument types, so the type is checked before
        // unpacking. Erasing an id that is not in the table does nothing.
        if (g_strcmp0(signal, "NotificationClosed") == 0 &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            open.erase(id);
            return;
        }
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
            return;
        guint32 id = 0;
        const gchar* text = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &text);
        // The signals reach every listener on the bus, so ids of other programs' notifications
        // turn up here and are ignored.
        auto it = open.find(id);
        if (it == open.end())
            return;
        if (g_strcmp0(signal, "ActivationToken") == 0) {
            // Sent just before the action it belongs to.
            it->second.activation_token = text;
        } else if (g_strcmp0(signal, "ActionInvoked") == 0 && g_strcmp0(text, "default") == 0) {
            // Copied, not referenced, because the handler may lead to this entry being erased
            // while it runs. The entry keeps its own copy, so another click is still heard.
            auto on_click = it->second.on_click;
            // Taken out of the entry so that a later click cannot use the same token again.
            auto token = std::exchange(it->second.activation_token, std::nullopt);
            on_click(token && !token->empty() ? token : std::nullopt);
        }
    }
};

DbusNotifier::DbusNotifier(std::string bus_address, NotifierLimits limits)
    : m_state(std::make_shared<State>()) {
    m_state->bus_address = std::move(bus_address);
    m_state->limits = limits;
}

// Unsubscribing also breaks a cycle: the connection holds State through each subscription, and
// State holds the connection. Calls still pending keep State until they finish, and alive is
// already false for them.
DbusNotifier::~DbusNotifier() {
    m_state->alive = false;
    if (m_state->bus)
        for (guint id : m_state->subscriptions)
            g_dbus_connection_signal_unsubscribe(m_state->bus, id);
}

// `answered` runs before this returns if there is no bus, otherwise later from the main context,
// when the capabilities call ends.
void DbusNotifier::start(const std::string& app_id,
                         std::function<void(Result<NotificationServer>)> answered) {
    auto& state = *m_state;
    state.app_id = app_id;
    GError* error = nullptr;
    // The session bus is the application's own connection already (the single-instance
    // claim made it), so this does not wait on anyone.
    state.bus = state.bus_address.empty()
                    ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                    : g_dbus_connection_new_for_address_sync(
                          state.bus_address.c_str(),
                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &error);
    if (!state.bus) {
        std::string sentence = error ? error->message : "no session bus";
        if (error)
            g_error_free(error);
        answered(make_error("no session bus: " + sentence));
        return;
    }
    // The server's signals, and the bus's word that the server's name changed hands.
    struct Signal {
        const char* sender;
        const char* interface;
        const char* member;
        const char* path;
        const char* first_argument;
    };
    // Subscribed before the first question goes out, so a change of owner caused by starting the
    // server is not missed. The first argument limits NameOwnerChanged to this one name.
    for (const Signal& signal : {Signal{kName, kInterface, "ActionInvoked", kPath, nullptr},
                                 Signal{kName, kInterface, "ActivationToken", kPath, nullptr},
                                 Signal{kName, kInterface, "NotificationClosed", kPath, nullptr},
                                 Signal{"org.freedesktop.DBus", "org.freedesktop.DBus",
                                        "NameOwnerChanged", "/org/freedesktop/DBus", kName}})
        state.subscriptions.push_back(g_dbus_connection_signal_subscribe(
            state.bus, signal.sender, signal.interface, signal.member, signal.path,
            signal.first_argument, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer data) {
                auto& owner = *static_cast<std::shared_ptr<State>*>(data);
                if (owner->alive)
                    run_catching_panics([&] { owner->on_signal(name, parameters); });
            },
            new std::shared_ptr<State>(m_state),
            [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }));
    state.ask_capabilities(
        [this_state = m_state.get(), answered = std::move(answered)](auto failure) {
            // A silent server is not an error to the caller: it gets a default NotificationServer,
            // and show will ask again.
            if (failure) {
                answered(NotificationServer{});
                return;
            }
            answered(NotificationServer{true, this_state->capabilities->actions});
        });
}

// A refusal calls `failed` before this returns; later failures reach it from the main context. A
// picture that cannot be decoded is reported in the result and the notification goes without it.
NotificationShown DbusNotifier::show(NotificationRequest request,
                                     std::function<void(std::string)> failed) {
    auto& state = *m_state;
    NotificationShown shown;
    if (!state.bus) {
        if (failed)
            failed("no session bus");
        return shown;
    }
    // With the default limit of 16, a 17th notification is refused while 16 are unanswered.
    if (state.in_flight >= state.limits.in_flight) {
        if (failed)
            failed("the notification server has not answered the last " +
                   std::to_string(state.in_flight) + " notifications");
        return shown;
    }
    // The floating value is sunk into an owned reference because it may have to wait for the
    // capabilities answer. The hint then adds a reference of its own.
    std::shared_ptr<GVariant> picture;
    if (!request.png.empty()) {
        auto decoded = decode_png_picture(request.png);
        if (decoded)
            picture.reset(g_variant_ref_sink(image_data(decoded->get())), g_variant_unref);
        else
            shown.picture_refused = decoded.error();
    }
    // Counted before any question is asked, so notifications waiting for the capabilities answer
    // fall under the limit too.
    ++state.in_flight;
    // Shared because std::function needs copyable captures, and the request must last until the
    // server replies.
    auto held = std::make_shared<NotificationRequest>(std::move(request));
    if (state.capabilities) {
        state.notify(held, picture, std::move(failed));
        return shown;
    }
    // Set-up's question went unanswered: whether bodies are read as markup is asked again
    // before this notification goes.
    state.ask_capabilities([&state, held, picture, failed = std::move(failed)](auto error) {
        if (!error) {
            state.notify(held, picture, failed);
            return;
        }
        --state.in_flight;
        if (failed)
            failed(*error);
    });
    return shown;
}

} // namespace corvantile::platform::linux_desktop

namespace corvantile {
std::unique_ptr<Notifier> make_desktop_notifier() {
    return std::make_unique<platform::linux_desktop::DbusNotifier>();
}
} // namespace corvantile
