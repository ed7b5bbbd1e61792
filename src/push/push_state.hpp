#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvantile {

// Whether the person lets notifications through, as far as the application knows.
enum class PushPermission { unknown, undetermined, granted, denied };

// "unknown", "undetermined", "granted", "denied".
std::string_view push_permission_text(PushPermission permission);

// What the application tells the page about push.
struct PushState {
    PushPermission permission = PushPermission::unknown;
    // The device token as lower-case hexadecimal; present only after a registration.
    std::optional<std::string> token;
    friend bool operator==(const PushState&, const PushState&) = default;
};

// The answer to "may this application notify?", as the notification service gives it.
enum class NotificationAuthorization { not_determined, denied, authorized, provisional, ephemeral };

// What can happen to the push state.
struct AuthorizationGranted {};
struct SettingsAnswered {
    NotificationAuthorization status;
};
struct TokenIssued {
    std::vector<unsigned char> bytes;
};
struct RegistrationFailed {
    // None or empty: "unknown error".
    std::optional<std::string> description;
};
using PushEvent =
    std::variant<AuthorizationGranted, SettingsAnswered, TokenIssued, RegistrationFailed>;

// An event's outcome: the new state, whether the page is told, whether registration for
// remote notifications is asked for, and the log line.
struct PushStep {
    PushState state;
    bool republish = false;
    bool register_remote = false;
    std::optional<std::string> log;
    friend bool operator==(const PushStep&, const PushStep&) = default;
};

// The push state after `event`. A permission other than granted drops the token; granted
// keeps it (authorization and the settings answer may come in either order).
PushStep apply_push_event(const PushState& state, const PushEvent& event,
                          std::string_view environment);

// The bytes as lower-case hexadecimal, two digits each; none for no bytes.
std::optional<std::string> push_token_text(const std::vector<unsigned char>& bytes);

// {"environment":..,"permission":..,"token":..} in compact JSON.
std::string push_state_json(const PushState& state, std::string_view environment);

// The script that merges the state into window.__CORVANTILE_DESKTOP__ as `push` (keeping the
// global's other members, creating it when missing) and dispatches corvantile:push.
std::string push_state_script(const PushState& state, std::string_view environment);

// The push environment: there is no push service on this desktop and no provisioning
// profile to read a development entitlement from, so it is always "production".
inline constexpr std::string_view kPushEnvironment = "production";

} // namespace corvantile
