/*
 * Builds the JavaScript that joins the page to the native process. A call starts at invoke() in
 * the page's world, which gives it an id and a pending promise; an event carries it to the
 * isolated world, where the bridge adds the key and the address and posts it. The answer returns
 * by the reply event under the same id and settles the promise. Channel messages skip both events:
 * a delivery script calls the page API directly. The bridge must be listening before the page
 * calls, since an event nobody hears is lost and its promise stays pending.
 */
#include "platform/page_scripts.hpp"

#include "base/json.hpp"

namespace corvantile::platform {

namespace {

// The two worlds meet only through the DOM: an event dispatched on the window carries calls one
// way and answers the other, its detail a string (a string crosses worlds as it is). Dispatch
// runs the other world's listener at once, where a posted message would wait for two turns of
// the page's event loop per call. Only a script with access to this window can dispatch on it,
// so a frame of another origin cannot speak for the page. The key lives only in the isolated
// world.
constexpr std::string_view kBridgeWorldTemplate = R"js((() => {
  const key = @KEY@;
  const address = String(window.location.href);
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  // The answers that come together go back to the page's world in one event.
  let replies = null;
  const answer = (id, ok, value) => {
    if (!replies) {
      replies = [];
      queueMicrotask(() => {
        const list = replies;
        replies = null;
        window.dispatchEvent(new CustomEvent('@REPLY_EVENT@', { detail: JSON.stringify(list) }));
      });
    }
    replies.push({ id: id, ok: ok, value: String(value) });
  };
  // The application's own socket to this process when its extension is loaded (which puts the
  // function here, in this world only), else the engine's script messages.
  const native = typeof @NATIVE_POST@ === 'function' ? @NATIVE_POST@ : null;
  const waiting = new Map(); // the socket's call id -> the page's
  const receive = (batch) => {
    let answers;
    try { answers = JSON.parse(batch); } catch (error) { return; }
    if (!Array.isArray(answers)) return;
    for (const entry of answers) {
      if (!Array.isArray(entry)) continue;
      const id = waiting.get(entry[0]);
      if (id === undefined) continue;
      waiting.delete(entry[0]);
      answer(id, entry[1] === true, entry[2]);
    }
  };
  const post = (id, envelope) => {
    if (native) {
      const sent = native(envelope, receive);
      if (typeof sent === 'number') waiting.set(sent, id);
      else answer(id, false, 'the call was dropped');
      return;
    }
    let sent;
    try { sent = Promise.resolve(handler.postMessage(envelope)); } catch (error) { sent = Promise.reject(error); }
    sent.then(
      (value) => answer(id, true, value),
      (error) => answer(id, false,
                        error && typeof error === 'object' && 'message' in error ? error.message : error));
  };
  window.addEventListener('@CALL_EVENT@', (event) => {
    if (typeof event.detail !== 'string') return;
    let calls;
    try { calls = JSON.parse(event.detail); } catch (error) { return; }
    if (!Array.isArray(calls)) return;
    for (const call of calls) {
      if (!call || typeof call !== 'object' || typeof call.id !== 'number' ||
          typeof call.cmd !== 'string' || typeof call.args !== 'string') continue;
      post(call.id, JSON.stringify({ key: key, url: address, cmd: call.cmd, args: call.args }));
    }
  });

  // Links to another site leave the application through the desktop, before the engine
  // starts a navigation that would disturb the page (beforeunload, aborted requests).
  const links = handlers.@LINK_HANDLER@;
  const ownOrigin = new URL(address).origin;
  const baseTarget = () => {
    const base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : '';
  };
  // The link a click follows, when it is one this page would follow itself to another site.
  const outsideLink = (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.shiftKey ||
        event.altKey || event.metaKey) return null;
    const link = event.composedPath().find(
      (node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (!link || !link.hasAttribute('href') || link.hasAttribute('download')) return null;
    const target = (link.hasAttribute('target') ? link.getAttribute('target') : baseTarget())
                     .trim().toLowerCase();
    // This is the top document: _top and _parent are the page itself.
    if (target !== '' && target !== '_self' && target !== '_top' && target !== '_parent')
      return null;
    let url;
    try { url = new URL(link.href); } catch (error) { return null; }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    return url.origin === ownOrigin ? null : url.href;
  };
  if (links) {
    // A listener added to the window while the click is on its way in runs on its way out
    // after every listener the page has there, so it sees the page's final decision.
    window.addEventListener('click', (event) => {
      const late = (seen) => {
        if (seen !== event) {
          // A click the page stopped on its way out never comes back here; a click made
          // while this one is on its way must not take its place.
          if (event.eventPhase === 0) window.removeEventListener('click', late);
          return;
        }
        window.removeEventListener('click', late);
        const href = outsideLink(event);
        if (href === null) return;
        event.preventDefault();
        links.postMessage(href);
      };
      window.addEventListener('click', late);
    }, true);
  }
})();
)js";

// Runs in the page's own world, so it keeps its own references to dispatchEvent, queueMicrotask
// and CustomEvent before page scripts can replace them. invoke('x', {onEvent: f}) turns f into a
// reference, say {"__channel__":5}, and queues {id: 1, cmd: 'x', args:
// '{"onEvent":{"__channel__":5}}'}; the arguments are JSON text inside the event's JSON. A
// successful reply is JSON text, parsed before the promise resolves; a failed one rejects with its
// string as it is. A reply with an unknown or already settled id is ignored. An exception in a
// channel callback is rethrown from a timer, so the rest of the batch still arrives.
constexpr std::string_view kPageApi = R"js((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANTILE_IPC__')) return;
  const dispatch = window.dispatchEvent.bind(window);
  const later = window.queueMicrotask.bind(window);
  const Custom = window.CustomEvent;
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  // Channel ids start at a random point so that a message late from an earlier document
  // does not find a callback of this one.
  let nextChannel = 1 + Math.floor(Math.random() * 0x40000000);
  window.addEventListener('@REPLY_EVENT@', (event) => {
    if (typeof event.detail !== 'string') return;
    let replies;
    try { replies = JSON.parse(event.detail); } catch (error) { return; }
    if (!Array.isArray(replies)) return;
    for (const reply of replies) {
      if (!reply || typeof reply !== 'object') continue;
      const waiter = pending.get(reply.id);
      if (!waiter) continue;
      pending.delete(reply.id);
      if (!reply.ok) { waiter.reject(reply.value); continue; }
      let value;
      try { value = JSON.parse(reply.value); } catch (error) { waiter.reject(String(error)); continue; }
      waiter.resolve(value);
    }
  });
  const reference = (callback) => {
    const id = nextChannel++;
    channels.set(id, callback);
    return { __channel__: id };
  };
  // The calls made in one task cross to the bridge's world together once it ends.
  let calls = null;
  const send = () => {
    const list = calls;
    calls = null;
    dispatch(new Custom('@CALL_EVENT@', { detail: JSON.stringify(list) }));
  };
  const invoke = (command, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args,
                            (name, value) => typeof value === 'function' ? reference(value) : value);
    } catch (error) {
      reject(String(error && error.message ? error.message : error));
      return;
    }
    const id = nextCall++;
    pending.set(id, { resolve: resolve, reject: reject });
    if (!calls) {
      calls = [];
      later(send);
    }
    calls.push({ id: id, cmd: String(command), args: text });
  });
  const deliver = (batch) => {
    for (const entry of batch) {
      const callback = channels.get(entry[0]);
      if (!callback) continue;
      try { callback(entry[1]); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  const api = { invoke: invoke };
  Object.defineProperty(api, '_deliver', { value: deliver });
  Object.freeze(api);
  Object.defineProperty(window, '__CORVANTILE_IPC__',
                        { value: api, writable: false, configurable: false, enumerable: false });
})();
)js";

// Needs the page API to be there already: without it the script returns and leaves the engine's
// own alert and confirm in place. A missing message becomes an empty string, while null becomes
// "null". The empty catch in alert keeps the refused call from surfacing as an unhandled
// rejection; confirm passes its promise on, so the caller has to handle the rejection.
constexpr std::string_view kDialogScript = R"js((() => {
  const ipc = window.__CORVANTILE_IPC__;
  if (!ipc) return;
  const text = (message) => (message === undefined ? '' : String(message));
  window.alert = function alert(message) {
    ipc.invoke('dialog|message', { message: text(message) }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    return ipc.invoke('dialog|confirm', { message: text(message) });
  };
})();
)js";

// The names of the events that carry calls and answers between the two worlds.
constexpr std::string_view kCallEvent = "__corvantile_call";
// Goes from the bridge to the page, the other name from the page to the bridge. Both scripts must
// be filled from the same two constants: if the names differed, calls or answers would go unheard
// and promises would never settle.
constexpr std::string_view kReplyEvent = "__corvantile_reply";

// Replaces every `from` in place, left to right; `from` must not be empty, as an empty text
// matches everywhere.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a `to` that contains `from` cannot loop. In
    // "handlers.@HANDLER@;" the marker is at 9; after the 13 characters of the handler's name go
    // in, the search goes on at 22, the semicolon.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// Whichever way a call is posted, the template answers it under the page's id. Over the socket,
// `waiting` maps the id the socket returned to the page's; through the message handler, the
// promise's closure holds it. A post that returns no number is answered at once as dropped, so the
// page's promise does not hang.
std::string bridge_world_script(std::string_view invoke_key) {
    std::string script(kBridgeWorldTemplate);
    // Written as a JSON string, the key arrives with its quotes and escapes and stands in the
    // script as a complete literal. The later replacements also scan it, so it must contain none
    // of the other markers.
    replace_all(script, "@KEY@", to_compact(Json(std::string(invoke_key))));
    // Pasted bare after "handlers.", so the name has to be a valid JavaScript identifier. The
    // marker's leading @ keeps it from matching inside @LINK_HANDLER@.
    replace_all(script, "@HANDLER@", kBridgeHandler);
    replace_all(script, "@LINK_HANDLER@", kLinkHandler);
    // Fills two places, the typeof test and the value. typeof on an undeclared name yields
    // 'undefined' instead of throwing, which lets the script fall back to the message handler when
    // the extension is not loaded.
    replace_all(script, "@NATIVE_POST@", kNativePost);
    replace_all(script, "@CALL_EVENT@", kCallEvent);
    replace_all(script, "@REPLY_EVENT@", kReplyEvent);
    return script;
}

// Takes no key: this text runs in the page's world, where the key must not appear. Only the event
// names are filled in.
std::string page_api_script() {
    std::string script(kPageApi);
    replace_all(script, "@CALL_EVENT@", kCallEvent);
    replace_all(script, "@REPLY_EVENT@", kReplyEvent);
    return script;
}

std::string dialog_script() {
    // There are no markers in this script, so it goes out unchanged.
    return std::string(kDialogScript);
}

// The batch is pasted in as a JavaScript expression, neither checked nor escaped, so the caller
// must pass valid JSON. For [[7,{"a":1}]] the callback registered under channel 7 receives
// {"a":1}; a pair whose id is unknown to this document is skipped. The && makes the script do
// nothing in a document without the page API, where it would otherwise throw.
std::string channel_delivery_script(std::string_view batch_json) {
    std::string script = "window.__CORVANTILE_IPC__ && window.__CORVANTILE_IPC__._deliver(";
    script += batch_json;
    script += ");";
    return script;
}

} // namespace corvantile::platform
