#pragma once

#include "platform/app.hpp"
#include "platform/gtk/bridge_socket.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

struct WebViewLink;
class AnswerTarget;

// The page bridge's transport in one web view: the calls of the bridge's isolated world, which
// come through the bridge's socket (bridge_socket.hpp) or, without its web process extension,
// as the engine's script messages; the answers, each back the way its call came; and the
// channels that carry messages back to the page's main world. The window owns one and tells it
// about its web view and its documents; what the calls mean is the PageCallHandler's business. Main
// thread only, except where a member says otherwise.
class PageBridge {
public:
    // Registers the handler on `content`; every call it receives goes to `page_calls` with
    // `window_label`.
    PageBridge(WebKitUserContentManager* content, std::string window_label,
               PageCallHandler page_calls);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // The web view whose main world the channels deliver to; null once it is gone (what is
    // still queued is dropped).
    void set_web_view(WebKitWebView* view);
    // A new top-level document committed: channels opened by earlier documents deliver nothing
    // more.
    void new_document();

    // Runs a script that hands the page state in its main world, through the bridge's web
    // process extension; without the extension, the engine runs it. Nothing comes back.
    void send_state_script(std::string script);

    // A call that came through the bridge's socket for this window's page; its answer goes
    // back there.
    void take_socket_call(std::string_view posted, std::shared_ptr<BridgeConnection> from,
                          std::uint64_t id);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    // `posted` is null for a message that is no text.
    void dispatch(std::optional<std::string_view> posted, std::unique_ptr<AnswerTarget> target);

    GObjectPtr<WebKitUserContentManager> m_content;
    std::string m_label;
    PageCallHandler m_page_calls;
    // Shared with work in flight (channel sends from other threads, queued flushes), which
    // may outlive the window.
    std::shared_ptr<WebViewLink> m_link;
};

} // namespace corvantile::platform::gtk
