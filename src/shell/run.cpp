#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/version.hpp"
#include "config/app_url.hpp"
#include "config/assets.hpp"
#include "config/build_settings.hpp"
#include "config/commands.hpp"
#include "config/context.hpp"
#include "shell/bridge.hpp"
#include "shell/launch.hpp"
#include "shell/local_agent_commands.hpp"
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

} // namespace

int run(int argc, char** argv) {
    return run_application(argc, argv, {});
}

int run_application(int argc, char** argv, const LaunchOptions& options) {
    // 1. The panic hook.
    install_panic_hook();

    // 2-3. The address text, the inset (measured on the title bar the window will have) and
    // the launch line, before any plugin, state or window exists.
    auto framework = options.framework ? options.framework() : platform::make_framework();
    const std::uint32_t inset = titlebar_inset(
        [&] { return framework ? framework->measure_titlebar_height() : std::nan(""); });
    write_shell_log(launch_line(app_address_text(), inset));
    if (!framework) {
        std::printf("Corvantile %s: this build has no window; the web application is %s\n",
                    std::string(kVersion).c_str(), app_url().to_string().c_str());
        return 0;
    }

    // 4. The per-launch invoke key.
    const std::string invoke_key = make_invoke_key();

    // What the launch builds below lives until the process ends and is never destroyed:
    // detached command tasks and closures posted to the main thread use it for as long as
    // they run, which may be after the event loop has ended (see end_process).

    // 5-6. The subsystems' services and states, each built empty.
    // RemoteAccessState joins LocalAgentState here when remote access is built.
    static ShellContext& shell = *new ShellContext;
    register_services(shell.services);
    if (options.services)
        options.services(shell.services);

    // 7. The command dispatcher: each subsystem registers its commands with its own state.
    static Dispatcher& dispatcher = *new Dispatcher;
    register_local_agent_commands(dispatcher, shell.local_agent);
    if (options.add_commands)
        options.add_commands(dispatcher);

    // 8. The application context, on a thread of its own.
    static const AppContext& context = *new AppContext(build_context_on_big_stack());

    // 9. The application: single instance, deep links, the bridge and the window commands.
    static platform::App* running_app = nullptr;
    FrameworkHandler window_commands = [](std::string_view command, Responder& respond) {
        return handle_window_command(running_app, command, respond);
    };
    static const BridgeCore& bridge =
        *new BridgeCore(invoke_key, &context.capabilities, &dispatcher, std::move(window_commands));

    platform::AppSpec spec;
    spec.application_id = context.config.identifier;
    spec.invoke_key = invoke_key;
    spec.page_calls = [](std::string_view posted, std::string label,
                         platform::ChannelOpener open_channel, Responder respond) {
        bridge.handle_posted(posted, std::move(label), std::move(open_channel), std::move(respond));
    };
    spec.on_second_launch = [](platform::App& app, std::vector<std::string>, std::string) {
        focus_main_window(app);
    };
    spec.on_open = [](platform::App& app, std::vector<std::string> urls) {
        if (shell.services.handle_deep_links)
            shell.services.handle_deep_links(app, urls);
    };
    spec.setup = [](platform::App& app) {
        running_app = &app;
        return setup_app(shell, app);
    };
    spec.on_event = [&options](platform::App& app, const platform::AppEvent& event) {
        handle_run_event(shell, app, event);
        if (event.kind == platform::AppEventKind::Ready && options.on_ready)
            options.on_ready(app, shell);
    };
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

    // 10. The event loop; set-up runs when it is ready.
    const int status = framework->run(std::move(spec), argc, argv);
    running_app = nullptr;
    return status;
}

} // namespace corvantile
