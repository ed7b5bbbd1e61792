#pragma once

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

struct WebViewLink;

// The page bridge's transport in one web view: the script-message handler of the bridge's
// isolated world, the replies to its calls, and the channels that carry messages back to the
// page's main world. The window owns one and tells it about its web view and its documents;
// what the calls mean is the PageCallHandler's business. Main thread only, except where a
// member says otherwise.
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

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    GObjectPtr<WebKitUserContentManager> m_content;
    std::string m_label;
    PageCallHandler m_page_calls;
    // Shared with work in flight (channel sends from other threads, queued flushes), which
    // may outlive the window.
    std::shared_ptr<WebViewLink> m_link;
};

} // namespace corvantile::platform::gtk
