#include "application/run.hpp"

#include "application/install_subsystems.hpp"
#include "base/immortal.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/version.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_url.hpp"
#include "config/assets.hpp"
#include "config/build_settings.hpp"
#include "config/commands.hpp"
#include "config/context.hpp"
#include "shell/app_events.hpp"
#include "shell/bridge.hpp"
#include "shell/launch.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window.hpp"
#include "shell/setup.hpp"
#include "shell/window_commands.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>

namespace corvantile {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Builds the context on a thread with an 8 MiB stack and waits for it. A panic there ends
// the process with status 101 once it is reported; nothing else runs.
AppContext build_context_on_big_stack() {
    struct Job {
        std::optional<AppContext> context;
    } job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0)
        panic("unable to create thread with 8MiB stack");
    const int created = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            if (!run_catching_panics([&] { j->context = build_app_context(); }))
                std::_Exit(101);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (created != 0)
        panic("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

// Everything one launch builds: the composition root. Made once per process and never
// destroyed (make_immortal): detached command tasks and closures posted to the main thread use
// it for as long as they run, which may be after the event loop has ended (see end_process).
struct Launch {
    Launch(std::string invoke_key, AppContext built_context)
        : context(std::move(built_context)),
          bridge(std::move(invoke_key), &context.capabilities, &dispatcher,
                 [this](std::string_view command, Responder& respond) {
                     return handle_window_command(app, command, respond);
                 }) {}

    LaunchState state;
    Dispatcher dispatcher;
    AppContext context;
    BridgeCore bridge;
    // The running application, from set-up until the event loop ends. Main thread.
    platform::App* app = nullptr;
};

} // namespace

int run(int argc, char** argv) {
    return run_application(argc, argv, {});
}

int run_application(int argc, char** argv, const LaunchOptions& options) {
    install_panic_hook();

    // The address text, the inset (measured on the title bar the window will have) and the
    // launch line, before any plugin, state or window exists.
    auto framework = options.framework ? options.framework() : platform::make_framework();
    if (framework)
        framework->claim_early(kAppIdentifier);
    const std::uint32_t inset = titlebar_inset(
        [&] { return framework ? framework->measure_titlebar_height() : std::nan(""); });
    write_shell_log(launch_line(app_address_text(), inset));
    if (!framework) {
        std::printf("Corvantile %s: this build has no window; the web application is %s\n",
                    std::string(kVersion).c_str(), app_url().to_string().c_str());
        return 0;
    }

    Launch& launch = make_immortal<Launch>(make_invoke_key(), build_context_on_big_stack());
    launch.state.main_page.titlebar_inset = inset;

    // The subsystems, each built empty; then the lifecycle's observers of what they became.
    auto& subsystems = launch.state.subsystems;
    install_subsystems(subsystems);
    if (options.subsystems)
        options.subsystems(subsystems);
    observe_lifecycle(launch.state);

    // The command table: each subsystem registers its commands with its own state.
    register_subsystem_commands(launch.dispatcher, launch.state);
    if (options.add_commands)
        options.add_commands(launch.dispatcher);

    platform::AppSpec spec;
    spec.application_id = launch.context.config.identifier;
    spec.invoke_key = launch.bridge.invoke_key();
    spec.page_calls = [&launch](std::string_view posted, std::string label,
                                platform::ChannelOpener open_channel, Responder respond) {
        launch.state.page_calls.run_or_hold(
            [&launch, posted = std::string(posted), label = std::move(label),
             open_channel = std::move(open_channel), respond = std::move(respond)]() mutable {
                launch.bridge.handle_posted(posted, std::move(label), std::move(open_channel),
                                            std::move(respond));
            });
    };
    spec.on_second_launch = [](platform::App& app, std::vector<std::string>, std::string) {
        focus_main_window(app);
    };
    spec.on_open = [&launch](platform::App& app, std::vector<std::string> urls) {
        open_deep_links(app, launch.state.main_page, urls);
    };
    spec.setup = [&launch](platform::App& app) {
        launch.app = &app;
        start_main_window(launch.state, app);
        return setup_app(launch.state, app);
    };
    spec.on_event = [&launch, &options](platform::App& app, const platform::AppEvent& event) {
        handle_run_event(launch.state, app, event);
        if (event.kind == platform::AppEventKind::Ready && options.on_ready)
            options.on_ready(app, launch.state);
    };
    spec.media_origin = app_url().origin();
    spec.local_origin.scheme = std::string(kLocalScheme);
    spec.local_origin.lookup = [](std::string_view path) -> std::optional<platform::LocalFile> {
        const std::string key(asset_key_for_path(path));
        auto bytes = lookup_asset(key);
        if (!bytes)
            return std::nullopt;
        return platform::LocalFile{std::move(*bytes), std::string(asset_mime_type(key))};
    };
    if (!build::kTestTrustedCertificate.empty()) {
        spec.trusted_certificate_pem = std::string(build::kTestTrustedCertificate);
        spec.trusted_certificate_host = production_url().host();
    }

    // The event loop; set-up runs when it is ready.
    const int status = framework->run(std::move(spec), argc, argv);
    launch.app = nullptr;
    launch.state.app_on_main.attach(nullptr);
    // An installed update quit the application to be started in its place.
    if (const auto executable = subsystems.updates->restart_executable())
        restart_as(*executable);
    return status;
}

} // namespace corvantile
