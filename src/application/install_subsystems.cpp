#include "application/install_subsystems.hpp"

#include "agent_programs/login_shell_env.hpp"
#include "agent_runs/agent_runs.hpp"
#include "app_icon/app_icon_commands.hpp"
#include "base/version.hpp"
#include "config/app_url.hpp"
#include "config/update_source.hpp"
#include "notifications/notifications_commands.hpp"
#include "now_playing/polled_now_playing.hpp"
#include "platform/room_client.hpp"
#include "remote_access/remote_access.hpp"
#include "shell/main_window_navigation.hpp"
#include "ui_sound/ui_sound.hpp"
#include "updates/app_updates.hpp"
#include "updates/install.hpp"
#include "web_cache/web_cache_commands.hpp"

#include <filesystem>

namespace corvantile {

void install_subsystems(Subsystems& subsystems) {
    // Each subsystem this build has replaces its do-nothing base here as it lands.
    subsystems.now_playing = std::make_unique<PolledNowPlaying>();
    subsystems.navigation = std::make_unique<MainWindowNavigation>(subsystems);

    // Agent runs: their programs, git and detection start in the login shell's environment,
    // captured once for the launch; the capture itself runs on set-up's stale-run-file thread
    // so the first run does not wait for it.
    subsystems.agent_runs = std::make_unique<LocalAgentRuns>(
        std::make_shared<LoginShellEnv>(LoginShellSettings::from_process()));
    // Remote access: its state beside the local agent's, loaded at set-up. The open-at-login
    // entry starts the installation's current version, not the one running now.
    RemoteAccessFacilities remote;
    remote.power = make_power_inhibitor();
    remote.names = make_computer_name();
    remote.autostart = make_autostart();
    std::error_code unknown;
    if (const auto exe = std::filesystem::read_symlink("/proc/self/exe", unknown); !unknown)
        remote.login_executable = launcher_executable(exe.string());
    subsystems.remote_access =
        std::make_unique<DesktopRemoteAccess>(std::move(remote), app_log_sink());
    // Runs and follow-ups sent from another device come in only with their signed orders.
    if (auto* orders = subsystems.remote_access->orders())
        subsystems.agent_runs->set_remote_run_checks(remote_run_checks(*orders));

    // Huddle audio: the room client library is loaded when the first huddle starts.
    subsystems.huddle_audio = std::make_unique<RoomHuddleAudio>(make_room_client());
    subsystems.downloads = std::make_unique<DownloadPolicy>(app_url().origin(), app_log_sink());
    // Updates: the build's update host and key; the installation is the one this executable
    // runs from (none, and no updater, outside a user installation).
    auto source = update_source();
    UpdatesSettings updates;
    updates.endpoint = std::move(source.endpoint);
    updates.public_key = std::move(source.public_key);
    updates.ca_file = std::move(source.ca_file);
    updates.executable = "/proc/self/exe";
    updates.running = parse_release_version(kVersion).value_or(ReleaseVersion{});
    updates.user_agent = "corvantile-updater/" + std::string(kVersion);
    updates.make_client = make_https_client;
    subsystems.updates = std::make_unique<AppUpdates>(std::move(updates));
    // Notifications and push; a run accepted from another device is announced through
    // whichever notifications subsystem the launch ends up with.
    subsystems.push = std::make_unique<DesktopPush>();
    subsystems.notifications = std::make_unique<DesktopNotifications>();
    subsystems.notification_commands =
        std::make_unique<NotificationCommands>(subsystems.notifications);
    // Interface sounds, the web views' caches and the launcher icon are in every build.
    subsystems.ui_sound = std::make_unique<UiSound>();
    subsystems.web_cache = std::make_unique<WebCache>();
    subsystems.launcher_icon = std::make_unique<LauncherIcon>();
    subsystems.agent_runs->set_notification_poster(
        [&subsystems](const std::string& title, const std::string& body) {
            subsystems.notifications->post_notification({title, body, std::nullopt, std::nullopt});
        });
}

} // namespace corvantile
