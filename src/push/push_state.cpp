/*
 * Computes push state changes and the text that carries them to the page. apply_push_event works
 * on a copy of the state and returns what is left for the caller to do (republish, register, log);
 * it does none of that itself. Token bytes become text on the way in, and push_state_script wraps
 * the JSON of a state on the way out. Nothing is remembered here between calls.
 */
#include "push/push_state.hpp"

#include "base/json.hpp"

namespace corvantile {

namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// A permission other than granted takes the token with it.
void set_permission(PushState& state, PushPermission permission) {
    state.permission = permission;
    if (permission != PushPermission::granted)
        state.token = std::nullopt;
}

} // namespace

std::string_view push_permission_text(PushPermission permission) {
    switch (permission) {
    case PushPermission::unknown:
        // Leaves the switch for the shared fallback below, which also serves a value outside the
        // enumeration.
        break;
    case PushPermission::undetermined:
        return "undetermined";
    case PushPermission::granted:
        return "granted";
    case PushPermission::denied:
        return "denied";
    }
    return "unknown";
}

std::optional<std::string> push_token_text(const std::vector<unsigned char>& bytes) {
    if (bytes.empty())
        return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // The high half goes first and a leading zero is kept: the byte 0x0A gives "0a".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

PushStep apply_push_event(const PushState& state, const PushEvent& event,
                          std::string_view environment) {
    PushStep step;
    step.state = state;
    // Holds for every kind of event, even one that leaves the state as it was.
    step.republish = true;
    if (std::holds_alternative<AuthorizationGranted>(event)) {
        step.state.permission = PushPermission::granted;
        step.register_remote = true;
    } else if (const auto* answer = std::get_if<SettingsAnswered>(&event)) {
        switch (answer->status) {
        case NotificationAuthorization::authorized:
        case NotificationAuthorization::provisional:
        case NotificationAuthorization::ephemeral:
            step.state.permission = PushPermission::granted;
            step.register_remote = true;
            break;
        case NotificationAuthorization::denied:
            set_permission(step.state, PushPermission::denied);
            break;
        case NotificationAuthorization::not_determined:
            set_permission(step.state, PushPermission::undetermined);
            break;
        }
    } else if (const auto* token = std::get_if<TokenIssued>(&event)) {
        // The permission is not touched, so a token that arrives before the settings answer waits
        // in the state. Empty bytes clear an earlier token.
        step.state.token = push_token_text(token->bytes);
        step.log = "push: registered (" + std::to_string(token->bytes.size()) + " bytes, " +
                   std::string(environment) + ")";
    } else if (const auto* failure = std::get_if<RegistrationFailed>(&event)) {
        step.state.token = std::nullopt;
        step.log =
            "push: registration failed: " + (failure->description && !failure->description->empty()
                                                 ? *failure->description
                                                 : std::string("unknown error"));
    }
    return step;
}

std::string push_state_json(const PushState& state, std::string_view environment) {
    OrderedJson value;
    value["environment"] = environment;
    value["permission"] = push_permission_text(state.permission);
    // A missing token is written as null, so the member is present either way.
    value["token"] = state.token ? OrderedJson(*state.token) : OrderedJson(nullptr);
    // The -1 keeps the JSON on one line. Invalid UTF-8 is replaced, where the default handler
    // would throw.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string push_state_script(const PushState& state, std::string_view environment) {
    const std::string json = push_state_json(state, environment);
    // The global is updated before the event fires, so a listener can read either it or the
    // detail. Object.assign swaps push as a whole.
    return "window.__CORVANTILE_DESKTOP__ = Object.assign(window.__CORVANTILE_DESKTOP__ || {}, "
           "{ push: " +
           json + " }); window.dispatchEvent(new CustomEvent('corvantile:push', { detail: " + json +
           " }));";
}

} // namespace corvantile
