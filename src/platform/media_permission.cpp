/*
 * Decides whether a page may use the microphone or camera, asking the user where no answer is
 * known yet. A request is settled at once or joins a waiting list, and one dialog at a time is
 * shown for the list's first entry. Its answer is remembered per device and then applied to the
 * whole list; what is still undecided goes back on the list for the next dialog.
 */
#include "platform/media_permission.hpp"

namespace corvantile {

MediaDecision decide_media_request(const MediaRequest& request, const std::string& app_origin,
                                   std::optional<bool> microphone_answer,
                                   std::optional<bool> camera_answer) {
    // An empty app_origin is refused by itself, otherwise a request with an empty origin would
    // match it.
    if (app_origin.empty() || request.origin != app_origin || request.frame == RequestFrame::sub)
        return MediaDecision::deny;
    if (request.display || (!request.audio && !request.video))
        return MediaDecision::deny;
    // A refusal of either device refuses a request for both; an allowed device does not stand
    // in for one not yet asked about.
    if ((request.audio && microphone_answer == false) || (request.video && camera_answer == false))
        return MediaDecision::deny;
    // An unanswered device is an empty optional, equal to neither true nor false. With the
    // microphone allowed and the camera not asked about, a request for both passes neither test
    // and ends in ask.
    if ((!request.audio || microphone_answer == true) && (!request.video || camera_answer == true))
        return MediaDecision::allow;
    return MediaDecision::ask;
}

MessageDialogSpec media_dialog(const MediaRequest& request) {
    const std::string devices = request.audio && request.video ? "your microphone and camera"
                                : request.video                ? "your camera"
                                                               : "your microphone";
    MessageDialogSpec spec;
    spec.title = request.video && !request.audio ? "Camera" : "Microphone";
    spec.message = "Corvantile would like to use " + devices +
                   ".\n\nThe answer holds until you quit Corvantile.";
    spec.kind = MessageKind::Info;
    // The order matters: the dialog reports the index of the button, which is compared with
    // kAllowButton.
    spec.buttons = {"Don't Allow", "Allow"};
    return spec;
}

void MediaPermission::request(const MediaRequest& request,
                              std::function<void(bool allowed)> answer) {
    switch (decide_media_request(request, m_app_origin, m_microphone, m_camera)) {
    case MediaDecision::allow:
        answer(true);
        return;
    case MediaDecision::deny:
        answer(false);
        return;
    case MediaDecision::ask:
        m_waiting.push_back({request, std::move(answer)});
        if (!m_asking)
            ask_next();
        return;
    }
}

bool MediaPermission::device_names_allowed(const std::string& origin) const {
    return !m_app_origin.empty() && origin == m_app_origin &&
           (m_microphone == true || m_camera == true);
}

void MediaPermission::ask_next() {
    if (m_waiting.empty())
        return;
    m_asking = true;
    // Copied, because the list it comes from is emptied before the callback is done with it.
    const MediaRequest shown = m_waiting.front().request;
    m_dialogs.show_message(media_dialog(shown), [this, shown](std::optional<std::size_t> button) {
        m_asking = false;
        // The list is taken out before any answer runs: an answer may call request() again, which
        // then adds to m_waiting and not to the vector being walked.
        std::vector<Waiting> waiting = std::move(m_waiting);
        m_waiting.clear();
        if (button) {
            const bool allowed = *button == kAllowButton;
            if (shown.audio)
                m_microphone = allowed;
            if (shown.video)
                m_camera = allowed;
        }
        for (auto& each : waiting) {
            // Closed without an answer: what it was shown for is refused this time and asked
            // again next time.
            const bool covered =
                (!each.request.audio || shown.audio) && (!each.request.video || shown.video);
            // If a microphone dialog is closed, waiting microphone requests are refused, but one
            // for both devices stays undecided and gets a dialog of its own.
            if (!button && covered) {
                each.answer(false);
                continue;
            }
            // Still undecided (a device the dialog did not ask about): asked next.
            if (decide_media_request(each.request, m_app_origin, m_microphone, m_camera) ==
                MediaDecision::ask)
                m_waiting.push_back(std::move(each));
            else
                settle(each.request, each.answer);
        }
        // An answer above may already have opened the next dialog through request().
        if (!m_asking)
            ask_next();
    });
}

void MediaPermission::settle(const MediaRequest& request, const std::function<void(bool)>& answer) {
    answer(decide_media_request(request, m_app_origin, m_microphone, m_camera) ==
           MediaDecision::allow);
}

} // namespace corvantile
