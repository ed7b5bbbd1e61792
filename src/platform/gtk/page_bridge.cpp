#include "platform/gtk/page_bridge.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "base/utf8.hpp"
#include "platform/channel_queue.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/page_scripts.hpp"

#include <atomic>

namespace corvantile::platform::gtk {

// What outlives the window for the sake of work still in flight: the web view while it exists,
// the channel queue and the document generation.
struct WebViewLink {
    WebKitWebView* web_view = nullptr; // null once the web view is gone
    std::uint64_t generation = 0;      // bumped at every committed top-level load
    ChannelQueue channels;
    bool flushing = false;
};

// Where one call's answer goes: the engine's reply to its script message, or the bridge's
// socket. Any thread, once.
class AnswerTarget {
public:
    virtual ~AnswerTarget() = default;
    virtual void deliver(bool ok, std::string text) = 0;
};

namespace {

// Hands queued channel messages to the page, one evaluation at a time.
void flush_channels(const std::shared_ptr<WebViewLink>& link);

void on_delivery_finished(GObject* source, GAsyncResult* result, gpointer data) {
    // The evaluation's own reference to the link, taken when it started.
    std::unique_ptr<std::shared_ptr<WebViewLink>> link(
        static_cast<std::shared_ptr<WebViewLink>*>(data));
    guard_main([&] {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        (*link)->flushing = false;
        flush_channels(*link);
    });
}

void flush_channels(const std::shared_ptr<WebViewLink>& link) {
    if (link->flushing)
        return;
    auto batch = link->channels.take_batch(link->generation, kChannelBatchBytes);
    if (!batch)
        return;
    if (!link->web_view) {
        // The page is gone: empty the queue so that it goes idle.
        while (link->channels.take_batch(link->generation, kChannelBatchBytes)) {
        }
        return;
    }
    link->flushing = true;
    const std::string script = channel_delivery_script(*batch);
    webkit_web_view_evaluate_javascript(link->web_view, script.data(), gssize(script.size()),
                                        nullptr, nullptr, nullptr, on_delivery_finished,
                                        new std::shared_ptr<WebViewLink>(link));
}

// The native end of one page callback.
class PageChannel final : public Channel {
public:
    PageChannel(std::weak_ptr<WebViewLink> link, std::uint64_t id, std::uint64_t generation)
        : m_link(std::move(link)), m_id(id), m_generation(generation) {}

    // Any thread.
    void send(const Json& message) override { send_text(to_compact(message)); }

    void send_text(std::string message_json) override {
        auto link = m_link.lock();
        if (!link)
            return;
        // A sender on another thread (a run's output reader) waits while the page is behind;
        // the main thread is the one that delivers, so it never waits.
        bool flush = false;
        if (g_main_context_is_owner(g_main_context_default())) {
            flush = link->channels.push(m_id, m_generation, std::move(message_json));
        } else {
            switch (link->channels.push_when_room(m_id, m_generation, std::move(message_json),
                                                  kChannelQueuedBytes)) {
            case ChannelQueue::Offer::queued_flush:
                flush = true;
                break;
            case ChannelQueue::Offer::ended:
                write_shell_log("page channel " + std::to_string(m_id) +
                                " ended: the page took nothing for " +
                                std::to_string(ChannelQueue::kRoomWait.count() / 1000) +
                                " s; its later messages are dropped");
                break;
            case ChannelQueue::Offer::queued:
            case ChannelQueue::Offer::refused:
                break;
            }
        }
        if (flush)
            post_to_main([weak = m_link] {
                if (auto alive = weak.lock())
                    flush_channels(alive);
            });
    }

private:
    std::weak_ptr<WebViewLink> m_link;
    std::uint64_t m_id;
    std::uint64_t m_generation;
};

void evaluate_in_main_world(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

struct StateScript {
    std::shared_ptr<WebViewLink> link;
    std::string script;
};

void on_state_script_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateScript> sent(static_cast<StateScript*>(data));
    guard_main([&] {
        g_autoptr(GError) error = nullptr;
        g_autoptr(WebKitUserMessage) reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // No extension took it (it could not be loaded): the engine runs the script. Any other
        // failure is the page's process gone, where the engine would run nothing either.
        if (!reply &&
            g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR,
                            WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE) &&
            sent->link->web_view)
            evaluate_in_main_world(sent->link->web_view, sent->script);
    });
}

struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
        webkit_script_message_reply_unref(reply);
    }
};

// The engine's reply and the context its value is made in: made, used and released on the
// main thread only (neither reference may be dropped elsewhere).
class ScriptReplyTarget final : public AnswerTarget {
public:
    ScriptReplyTarget(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_target(std::make_shared<Target>(
              Target{std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>(
                         webkit_script_message_reply_ref(reply)),
                     GObjectPtr<JSCContext>::retain(context)})) {}

    void deliver(bool ok, std::string text) override {
        // The target is moved, never copied, into the closure: its last reference goes on the
        // main thread, with the closure.
        post_to_main([target = std::move(m_target), text = std::move(text), ok] {
            if (ok) {
                g_autoptr(JSCValue) value =
                    jsc_value_new_string(target->context.get(), text.c_str());
                webkit_script_message_reply_return_value(target->reply.get(), value);
            } else {
                webkit_script_message_reply_return_error_message(target->reply.get(), text.c_str());
            }
        });
    }

private:
    struct Target {
        std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref> reply;
        GObjectPtr<JSCContext> context;
    };
    std::shared_ptr<Target> m_target;
};

// Straight from the answering thread to the web process.
class SocketTarget final : public AnswerTarget {
public:
    SocketTarget(std::shared_ptr<BridgeConnection> connection, std::uint64_t id)
        : m_connection(std::move(connection)), m_id(id) {}

    void deliver(bool ok, std::string text) override {
        // The web process reads the answer as UTF-8 text.
        if (!utf8::is_valid(text))
            text = utf8::lossy(text);
        m_connection->answer(m_id, ok, text);
    }

private:
    std::shared_ptr<BridgeConnection> m_connection;
    std::uint64_t m_id;
};

// One pending answer to a page call: the first answer goes to its target, from any thread;
// a call dropped unanswered is answered so.
class PendingReply {
public:
    explicit PendingReply(std::unique_ptr<AnswerTarget> target) : m_target(std::move(target)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        if (!m_answered.exchange(true))
            post(make_error("the call was dropped"));
    }

    // Any thread; every call after the first is ignored.
    void answer(Result<OrderedJson> result) {
        if (m_answered.exchange(true))
            return;
        post(std::move(result));
    }

private:
    void post(Result<OrderedJson> result) {
        std::string text = result.ok() ? to_compact(result.value()) : result.error();
        const bool ok = result.ok();
        // The error travels as a C string: a NUL would cut the sentence there.
        if (!ok)
            for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
                text.replace(at, 1, "\\u0000");
        m_target->deliver(ok, std::move(text));
    }

    std::unique_ptr<AnswerTarget> m_target;
    std::atomic<bool> m_answered{false};
};

} // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, std::string window_label,
                       PageCallHandler page_calls)
    : m_content(GObjectPtr<WebKitUserContentManager>::retain(content)),
      m_label(std::move(window_label)), m_page_calls(std::move(page_calls)),
      m_link(std::make_shared<WebViewLink>()) {
    const std::string world(kBridgeWorld);
    const std::string handler(kBridgeHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        m_content.get(), handler.c_str(), world.c_str());
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(m_content.get(), signal.c_str(), G_CALLBACK(on_message), this);
}

PageBridge::~PageBridge() {
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    m_link->web_view = nullptr;
    m_link->channels.close();
}

void PageBridge::set_web_view(WebKitWebView* view) {
    m_link->web_view = view;
    // Without a page, a reader waiting for room in the queue must not wait on (the window is
    // destroyed before the runs are stopped).
    if (!view)
        m_link->channels.close();
}

void PageBridge::new_document() {
    ++m_link->generation;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    guard_main([&] {
        auto target = std::make_unique<ScriptReplyTarget>(reply, jsc_value_get_context(value));
        if (!jsc_value_is_string(value)) {
            self->dispatch(std::nullopt, std::move(target));
            return;
        }
        g_autofree char* text = jsc_value_to_string(value);
        self->dispatch(std::string_view(text ? text : ""), std::move(target));
    });
    return TRUE;
}

void PageBridge::send_state_script(std::string script) {
    WebKitWebView* view = m_link->web_view;
    if (!view)
        return;
    // A message carries UTF-8 text up to its first NUL; the engine takes any script as it was
    // given.
    if (!utf8::is_valid(script) || script.find('\0') != std::string::npos) {
        evaluate_in_main_world(view, script);
        return;
    }
    const std::string name(kStateScriptMessage);
    WebKitUserMessage* message =
        webkit_user_message_new(name.c_str(), g_variant_new_string(script.c_str()));
    webkit_web_view_send_message_to_page(view, message, nullptr, on_state_script_sent,
                                         new StateScript{m_link, std::move(script)});
}

void PageBridge::take_socket_call(std::string_view posted, std::shared_ptr<BridgeConnection> from,
                                  std::uint64_t id) {
    dispatch(posted, std::make_unique<SocketTarget>(std::move(from), id));
}

void PageBridge::dispatch(std::optional<std::string_view> posted,
                          std::unique_ptr<AnswerTarget> target) {
    auto pending = std::make_shared<PendingReply>(std::move(target));
    Responder respond = [pending](Result<OrderedJson> result) {
        pending->answer(std::move(result));
    };
    if (!posted || !m_page_calls) {
        respond(make_error("malformed bridge message"));
        return;
    }
    // Channels opened by this call belong to the document that made it.
    ChannelOpener open_channel =
        [link = std::weak_ptr<WebViewLink>(m_link),
         generation = m_link->generation](const Json& reference) -> std::shared_ptr<Channel> {
        if (!reference.is_object() || reference.size() != 1)
            return nullptr;
        auto id = reference.find(std::string(kChannelKey));
        if (id == reference.end() || !id->is_number_unsigned())
            return nullptr;
        return std::make_shared<PageChannel>(link, id->get<std::uint64_t>(), generation);
    };
    m_page_calls(*posted, m_label, std::move(open_channel), std::move(respond));
}

} // namespace corvantile::platform::gtk
