#pragma once

#include <array>
#include <string_view>

namespace corvantile {

// The application's own page commands, in the order of the command table.
inline constexpr std::array<std::string_view, 34> kOwnCommands = {
    "detect_harnesses",
    "detect_claude",
    "detect_ollama",
    "start_claude_run",
    "send_user_message",
    "respond_permission",
    "cancel_claude_run",
    "end_claude_input",
    "prepare_app_dir",
    "read_app_dir",
    "pick_repo_dir",
    "validate_repo",
    "git_run_report",
    "prepare_run_branch",
    "remove_worktree",
    "claude_accounts",
    "claude_account_add",
    "claude_account_add_cancel",
    "claude_account_login_code",
    "claude_account_remove",
    "claude_account_usage",
    "set_remote_access",
    "remote_access_state",
    "pick_remote_folder",
    "notify_post",
    "ui_sound_load",
    "ui_sound_play",
    "app_icon_set",
    "clear_web_cache",
    "huddle_audio_join",
    "huddle_audio_leave",
    "huddle_audio_mic",
    "huddle_audio_use",
    "huddle_audio_stats",
};

// Page services and huddle audio: the commands that the built-in local page may call too.
inline constexpr std::array<std::string_view, 10> kLocalOriginCommands = {
    "app_icon_set",     "clear_web_cache",    "huddle_audio_join", "huddle_audio_leave",
    "huddle_audio_mic", "huddle_audio_stats", "huddle_audio_use",  "notify_post",
    "ui_sound_load",    "ui_sound_play",
};

// The window group's two commands, through which a drag region moves the window and a double
// click toggles its maximized state. The only framework commands any page may call.
inline constexpr std::string_view kWindowStartDrag = "window|start_drag";
inline constexpr std::string_view kWindowToggleMaximize = "window|toggle_maximize";

// The label of the one window.
inline constexpr std::string_view kMainWindowLabel = "main";

// Scheme on which the built-in assets are served (the local origin).
inline constexpr std::string_view kLocalScheme = "corvantile-local";

} // namespace corvantile
