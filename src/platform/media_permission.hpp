#pragma once

// The page's microphone and camera: who may ask for them, and the person's answer, asked once
// per launch in a desktop dialog and remembered until quit. Plain C++; the web view's handler
// (gtk/) hands each request of the engine to MediaPermission and carries out the answer.
#include "platform/dialogs.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvantile {

// Whether a request comes from the top-level document: known, or not known (the engine does not
// say which frame asked; then the top document's origin is all there is to go by).
enum class RequestFrame { top, sub, unknown };

// A request of the page for its user's media (getUserMedia).
struct MediaRequest {
    // The origin that asks ("https://host[:port]"); with RequestFrame::unknown, the top-level
    // document's.
    std::string origin;
    RequestFrame frame = RequestFrame::unknown;
    bool audio = false;
    bool video = false;
    // Screen capture: never offered.
    bool display = false;
};

enum class MediaDecision { allow, deny, ask };

// The rule, as a value: only the application's own origin in the top-level document (an
// unknown frame counts as the top one: a cross-origin frame cannot ask unless the
// application's page delegates the device to it, see the web view's handler), asking for the
// microphone and/or the camera, and then by the answers remembered for each device (none:
// ask). Every other request is refused without asking.
MediaDecision decide_media_request(const MediaRequest& request, const std::string& app_origin,
                                   std::optional<bool> microphone_answer,
                                   std::optional<bool> camera_answer);

// The dialog of a request: it names the devices asked for, and its buttons are
// "Don't Allow" then "Allow" (kAllowButton).
MessageDialogSpec media_dialog(const MediaRequest& request);
inline constexpr std::size_t kAllowButton = 1;

// The answers of this launch. Requests that come while the dialog is open wait for its answer
// (one dialog at a time); a dialog closed without a button refuses the requests it was shown
// for and is asked again next time. Main thread only.
class MediaPermission {
public:
    MediaPermission(Dialogs& dialogs, std::string app_origin)
        : m_dialogs(dialogs), m_app_origin(std::move(app_origin)) {}

    // Answers, at once or once the person has, whether the request is allowed.
    void request(const MediaRequest& request, std::function<void(bool allowed)> answer);

    // Whether the page may learn the devices' names: once the person allowed the microphone
    // or the camera this launch, and only for the application's origin.
    bool device_names_allowed(const std::string& origin) const;

private:
    struct Waiting {
        MediaRequest request;
        std::function<void(bool)> answer;
    };
    void settle(const MediaRequest& request, const std::function<void(bool)>& answer);
    void ask_next();

    Dialogs& m_dialogs;
    std::string m_app_origin;
    std::optional<bool> m_microphone;
    std::optional<bool> m_camera;
    bool m_asking = false;
    std::vector<Waiting> m_waiting;
};

} // namespace corvantile
