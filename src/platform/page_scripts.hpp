#pragma once

#include <string>
#include <string_view>

namespace corvantile::platform {

// The name of the isolated script world that holds the bridge: page scripts and frames never
// see it.
inline constexpr std::string_view kBridgeWorld = "corvantile-bridge";
// The message handler's name inside that world.
inline constexpr std::string_view kBridgeHandler = "corvantileIpc";

// The function the bridge's web process extension gives that world, when it is loaded:
// post(text, receive) sends a call's text to this process over the bridge's socket and returns
// the call's id (null when it cannot be sent); the answers come to `receive` in batches.
inline constexpr std::string_view kNativePost = "__corvantileNativePost";

// The handler, in the same world, that takes the address of a link the page followed to
// another site (a text message, no answer).
inline constexpr std::string_view kLinkHandler = "corvantileLink";

// The message, to the same extension, of a script that hands the page state: its parameter is
// the script's text, which runs in the main world of the page's top frame; the reply, with no
// parameter, says it ran.
inline constexpr std::string_view kStateScriptMessage = "corvantile-state-script";

// The bridge's isolated-world script (top frame, document start): captures the document's
// address before any page script runs, accepts calls posted by its own window only, adds the
// invoke key and the address, posts each over the bridge's socket (or to the native handler)
// and hands the answers back, those that come together in one event.
// It also holds back a click on a link of the page to another origin whose target is the page
// itself, once every listener of the page has run and none prevented it, and posts the
// link's address to the link handler instead: no navigation starts, so the page is left as
// it was.
std::string bridge_world_script(std::string_view invoke_key);

// The page API (main world, top frame, document start): window.__CORVANTILE_IPC__ with
// invoke(command, args) returning a promise; a function among the arguments becomes a channel
// reference {"__channel__": id} whose messages are handed to that function in order. The calls
// made in one task cross to the bridge's world in one event once the task ends.
std::string page_api_script();

// The page's alert and confirm (main world, top frame, document start, after the page API):
// each is a call of the dialog group's command ("dialog|message", "dialog|confirm") through the
// page API, which no page is allowed. So alert shows nothing and returns nothing, and confirm
// returns a promise that the bridge rejects with its refusal sentence. Frames and prompt get
// no dialog from the web view either.
std::string dialog_script();

// The script that hands a batch of channel messages to the page: `batch_json` is a JSON array
// of [channel id, message] pairs.
std::string channel_delivery_script(std::string_view batch_json);

} // namespace corvantile::platform
