#include "push/push_state.hpp"

#include "base/json.hpp"

namespace corvantile {

namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

PushState with_permission(PushState state, PushPermission permission) {
    state.permission = permission;
    if (permission != PushPermission::granted)
        state.token.reset();
    return state;
}

} // namespace

std::string_view push_permission_text(PushPermission permission) {
    switch (permission) {
    case PushPermission::unknown:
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
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

PushStep apply_push_event(const PushState& state, const PushEvent& event,
                          std::string_view environment) {
    return std::visit(
        Overloaded{
            [&](const AuthorizationGranted&) {
                PushState next = state;
                next.permission = PushPermission::granted;
                return PushStep{next, true, true, std::nullopt};
            },
            [&](const SettingsAnswered& answer) {
                switch (answer.status) {
                case NotificationAuthorization::authorized:
                case NotificationAuthorization::provisional:
                case NotificationAuthorization::ephemeral: {
                    PushState next = state;
                    next.permission = PushPermission::granted;
                    return PushStep{next, true, true, std::nullopt};
                }
                case NotificationAuthorization::denied:
                    return PushStep{with_permission(state, PushPermission::denied), true, false,
                                    std::nullopt};
                case NotificationAuthorization::not_determined:
                    break;
                }
                return PushStep{with_permission(state, PushPermission::undetermined), true, false,
                                std::nullopt};
            },
            [&](const TokenIssued& token) {
                PushState next = state;
                next.token = push_token_text(token.bytes);
                return PushStep{next, true, false,
                                "push: registered (" + std::to_string(token.bytes.size()) +
                                    " bytes, " + std::string(environment) + ")"};
            },
            [&](const RegistrationFailed& failure) {
                PushState next = state;
                next.token.reset();
                const std::string description = failure.description && !failure.description->empty()
                                                    ? *failure.description
                                                    : "unknown error";
                return PushStep{next, true, false, "push: registration failed: " + description};
            },
        },
        event);
}

std::string push_state_json(const PushState& state, std::string_view environment) {
    OrderedJson value;
    value["environment"] = environment;
    value["permission"] = push_permission_text(state.permission);
    value["token"] = state.token ? OrderedJson(*state.token) : OrderedJson(nullptr);
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string push_state_script(const PushState& state, std::string_view environment) {
    const std::string json = push_state_json(state, environment);
    return "window.__CORVANTILE_DESKTOP__ = Object.assign(window.__CORVANTILE_DESKTOP__ || {}, "
           "{ push: " +
           json + " }); window.dispatchEvent(new CustomEvent('corvantile:push', { detail: " + json +
           " }));";
}

} // namespace corvantile
