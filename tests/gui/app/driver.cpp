/*
 * Runs the real application inside the test process and lets a test body drive it. The calling
 * thread keeps the main loop while the body runs on a worker thread; work for the main thread is
 * posted to it, and its result comes back through a promise. Polling the page rests on evaluating
 * scripts, which in turn rests on posting. The other helpers work from outside the window: second
 * processes, a recording browser, files and environment variables of the rig, and a signal hook
 * that delays the main loop.
 */
#include "driver.hpp"

#include "base/log.hpp"
#include "base/task.hpp"
#include "config/commands.hpp"
#include "platform/gtk/main_window.hpp"
#include "test_support/temp_dir.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace corvantile::gui_test {

void Driver::run(LaunchOptions options, const std::function<void(Driver&)>& body) {
    // Both locals are captured by reference in on_ready, so they have to stay in this frame until
    // the worker has been joined.
    Driver driver;
    std::thread worker;
    options.on_ready = [&](platform::App& app, LaunchState& launch) {
        driver.m_app = &app;
        driver.m_launch = &launch;
        worker = std::thread([&] {
            body(driver);
            // Posted because this is the worker's thread. A failed ASSERT in the body only returns
            // from it, so the quit is reached then too.
            driver.post([&app] { app.quit(); });
        });
    };
    // A test that hangs is a failure, not a stuck suite.
    std::thread([] {
        // The thread is detached and nothing cancels it, so the limit covers the rest of the
        // process and not only this run.
        std::this_thread::sleep_for(150s);
        std::fprintf(stderr, "gui test: no end after 150 s\n");
        // _Exit skips destructors and exit handlers, which could themselves wait for whatever is
        // stuck.
        std::_Exit(3);
    }).detach();
    char name[] = "corvantile";
    char* argv[] = {name, nullptr};
    const int status = run_application(1, argv, options);
    // Not joinable when on_ready never ran. A joinable std::thread must be joined before it is
    // destroyed, or the process terminates.
    if (worker.joinable())
        worker.join();
    EXPECT_EQ(status, 0);
    ASSERT_NE(driver.m_app, nullptr) << "the application never became ready";
}

void Driver::post(std::function<void()> fn) {
    post_to_main(std::move(fn));
}

platform::Window& Driver::main_window() {
    // The window table does not change after set-up: reading it from any thread is safe.
    auto* window = m_app->window(kMainWindowLabel);
    if (!window)
        throw std::runtime_error("no main window");
    return *window;
}

Result<Json> Driver::eval(const std::string& script, platform::ScriptWorld world) {
    // Shared, since the wait below may give up first: a late answer then still finds a live
    // promise, which nobody reads any more. A std::function also needs captures it can copy, and a
    // bare promise is not copyable.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    post([this, script, world, promise] {
        auto* window = m_app->window(kMainWindowLabel);
        if (!window) {
            promise->set_value(make_error("no main window"));
            return;
        }
        window->evaluate_script(script, world, [promise](Result<std::string> result) {
            promise->set_value(std::move(result));
        });
    });
    // Wait here on the test's thread only: blocking the main thread would hold up the loop that
    // has to deliver the answer.
    if (future.wait_for(20s) != std::future_status::ready)
        return make_error("the evaluation did not finish");
    auto text = future.get();
    if (!text)
        return make_error(text.error());
    // The value arrives as JSON text: a page string yes comes as "yes" with its quotes and is
    // parsed back into a Json string.
    return parse_strict(*text);
}

// The newline in front of `;0` ends a line comment the script may finish with, and the semicolon
// closes its last statement, so the value is 0 whatever the script did.
void Driver::exec(const std::string& script, platform::ScriptWorld world) {
    // The script's own value (a promise, a function) may be nothing JSON holds.
    auto result = eval(script + "\n;0", world);
    // EXPECT records the failure and lets the body go on; the script in the message tells which
    // call it was.
    EXPECT_TRUE(result) << script << ": " << (result ? "" : result.error());
}

Json Driver::wait_for_page(const std::string& expression, std::chrono::milliseconds limit,
                           platform::ScriptWorld world) {
    // Holds the last value read. When the time runs out that may be false, 0 or an empty string as
    // well as null, so until() applies the same test again.
    Json value;
    wait_until(
        [&] {
            // The text follows `return`, so it must be one expression. The catch turns a page that
            // is not set up yet into null: `seen.ticks > 0` throws while `seen` is missing, and is
            // simply tried again.
            auto result =
                eval("(() => { try { return " + expression + "; } catch (e) { return null; } })()",
                     world);
            // A failed evaluation counts as "not yet" rather than as a test failure.
            if (!result)
                return false;
            value = *result;
            // Empty arrays and objects count as true, as they do in JavaScript.
            return !(value.is_null() || value == false || value == 0 || value == "");
        },
        limit);
    return value;
}

bool Driver::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The limit is looked at between tries only, so a condition that itself blocks can run
        // past it.
        if (condition())
            return true;
        std::this_thread::sleep_for(25ms);
    }
    // One last try catches a change during the final sleep, and means that even a limit of zero
    // tests the condition once.
    return condition();
}

void press_key(Driver& driver, unsigned keyval, unsigned modifiers) {
    driver.on_main([&] {
        auto* window = dynamic_cast<platform::gtk::GtkMainWindow*>(&driver.main_window());
        if (!window)
            return;
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free drops a reference on the window, so the event needs one of its own.
        event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        GdkDisplay* display = gdk_window_get_display(gdk_window);
        GdkKeymapKey* keys = nullptr;
        gint n_keys = 0;
        // GTK looks accelerators up by hardware keycode and group, not by keyval alone. The first
        // key that produces the symbol is taken.
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                              &n_keys) &&
            n_keys > 0) {
            event->key.hardware_keycode = guint16(keys[0].keycode);
            event->key.group = guint8(keys[0].group);
        }
        g_free(keys);
        // GTK expects an input event to name its device, which a newly made event does not.
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        // Dispatches at once, so the window's key handlers have run when on_main returns.
        gtk_main_do_event(event);
        gdk_event_free(event);
    });
}

std::string log_path() {
    return *shell_log_folder(process_env) + "/shell.log";
}

// A log that cannot be opened gives no lines, so this can be polled before the file exists.
std::vector<std::string> log_lines() {
    std::ifstream file(log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Compares whole lines: one with extra text before or after is not counted.
std::size_t count_lines(const std::vector<std::string>& lines, const std::string& line) {
    return std::size_t(std::count(lines.begin(), lines.end(), line));
}

int launch_second_instance(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{CORVANTILE_APP_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into `words`, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, CORVANTILE_APP_BINARY, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a program ended by a signal as well as for one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t spawn_with_variable(const std::string& program, const std::string& name,
                          const std::string& value, const std::string& err) {
    std::vector<std::string> env;
    // The "=" belongs to the comparison: setting FOO drops "FOO=1" but keeps "FOOBAR=1".
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with(name + "="))
            env.emplace_back(*entry);
    env.push_back(name + "=" + value);
    // Taken only once `env` is complete, because a growing vector moves its strings.
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child is not waited for here; that is left to the caller.
    return spawned == 0 ? pid : -1;
}

std::string install_recording_browser() {
    const std::string home = std::getenv("HOME");
    const std::string record = home + "/opened.txt";
    const std::string script = home + "/record-open";
    // Appends one line per opened address, so the order and number of openings can be checked.
    test_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record + "\"\n");
    ::chmod(script.c_str(), 0755);
    std::filesystem::create_directories(home + "/.local/share/applications");
    std::filesystem::create_directories(home + "/.config");
    // The desktop replaces %u with a single address, which the script receives as $1.
    test_support::write_file(home + "/.local/share/applications/record-open.desktop",
                             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
                                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    test_support::write_file(home + "/.config/mimeapps.list",
                             "[Default Applications]\nx-scheme-handler/https=record-open.desktop\n"
                             "x-scheme-handler/http=record-open.desktop\n");
    return record;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> server_hits() {
    const char* hits = std::getenv("CORVANTILE_GUI_HITS");
    return hits ? lines_of(hits) : std::vector<std::string>{};
}

bool watch_page(Driver& d, const std::string& name) {
    // The JSON form of the name is also a quoted JavaScript string. The page builds its request
    // paths from it.
    d.exec("window.watchName = " + to_compact(Json(name)) + ";" + R"js(
      window.seen = { beforeunload: 0, fetch: 'pending', xhr: 'pending', events: [], ticks: 0,
                      clicks: [] };
      window.addEventListener('beforeunload', () => { seen.beforeunload++; });
      fetch('/hold/' + watchName + '-fetch').then((r) => r.text()).then(
        (text) => { seen.fetch = text; }, (error) => { seen.fetch = 'failed: ' + error; });
      const xhr = new XMLHttpRequest();
      xhr.open('GET', '/hold/' + watchName + '-xhr');
      xhr.onload = () => { seen.xhr = xhr.responseText; };
      xhr.onerror = () => { seen.xhr = 'error'; };
      xhr.onabort = () => { seen.xhr = 'abort'; };
      xhr.send();
      window.stream = new EventSource('/events/' + watchName);
      stream.onopen = () => { seen.events.push('open'); };
      stream.onmessage = (event) => { seen.events.push(event.data); };
      stream.onerror = () => { seen.events.push('error ' + stream.readyState); };
      setInterval(() => { seen.ticks++; }, 10);
      window.sameDocument = 'yes';
    )js");
    return d.until("seen.events.includes('open') && seen.ticks > 0");
}

void ask_server(Driver& d, const std::string& path) {
    // Returns without waiting for the server's answer; callers poll for the effect.
    d.exec("fetch(" + to_compact(Json(path)) + "); 0");
}

namespace {

struct Hold {
    int type;
    std::chrono::milliseconds length;
};

// Runs as the decision is asked; the hold comes once the application has answered it.
gboolean hold_up_after(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    const auto* hold = static_cast<const Hold*>(data);
    // The signal's values are the view, the decision and its type. An idle source runs only when
    // the main loop comes round again, after this emission has ended.
    if (g_value_get_enum(&values[2]) == hold->type)
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer length) -> gboolean {
                // Milliseconds to microseconds: 200 becomes 200000. The length travels in the
                // pointer itself, so the callback does not need the Hold to be alive still.
                g_usleep(gulong(GPOINTER_TO_SIZE(length)) * 1000);
                return G_SOURCE_REMOVE;
            },
            GSIZE_TO_POINTER(gsize(hold->length.count())), nullptr);
    // TRUE keeps the hook installed for the next decision.
    return TRUE;
}

} // namespace

HeldUpAfterDecisions::HeldUpAfterDecisions(Driver& d, int type, std::chrono::milliseconds hold)
    : m_d(&d) {
    m_d->on_main([&] { add(type, hold); });
}

HeldUpAfterDecisions::HeldUpAfterDecisions(int type, std::chrono::milliseconds hold) {
    add(type, hold);
}

void HeldUpAfterDecisions::add(int type, std::chrono::milliseconds hold) {
    // The signal exists once the class does, also before any web view.
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    m_signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    // An emission hook sees the signal from every web view, so no particular view is needed.
    // Removing the hook runs the deleter.
    m_hook = g_signal_add_emission_hook(m_signal, 0, hold_up_after, new Hold{type, hold},
                                        [](gpointer data) { delete static_cast<Hold*>(data); });
}

HeldUpAfterDecisions::~HeldUpAfterDecisions() {
    // Needs a main loop that still runs, so drop the object before the body returns.
    if (m_d)
        m_d->on_main([&] { g_signal_remove_emission_hook(m_signal, m_hook); });
    else
        g_signal_remove_emission_hook(m_signal, m_hook);
}

RefusingPort::RefusingPort() {
    // Close-on-exec keeps spawned programs from inheriting the socket and holding the port after
    // it is closed here.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at zero, so the system picks a free one and getsockname tells which. If a
    // step fails, port() stays 0.
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string app_port() {
    const char* port = std::getenv("CORVANTILE_GUI_APP_PORT");
    if (!port)
        throw std::runtime_error("no CORVANTILE_GUI_APP_PORT: run under tests/gui/rig");
    return port;
}

std::string other_port() {
    const char* port = std::getenv("CORVANTILE_GUI_OTHER_PORT");
    if (!port)
        throw std::runtime_error("no CORVANTILE_GUI_OTHER_PORT: run under tests/gui/rig");
    return port;
}

std::string app_origin_url(const std::string& path) {
    return "https://127.0.0.1:" + app_port() + path;
}

std::string other_origin_url(const std::string& path) {
    // Differs from the page's address in the port alone, which is enough to make another origin.
    return "https://127.0.0.1:" + other_port() + path;
}

std::optional<Screen> take_screenshot(const std::string& name) {
    const char* framebuffer = std::getenv("CORVANTILE_GUI_FRAMEBUFFER");
    // Without a framebuffer file named by the environment nothing is saved and the result is
    // empty.
    if (!framebuffer)
        return std::nullopt;
    auto screen = read_xwd_screen(framebuffer);
    if (screen)
        write_png(*screen, std::string(CORVANTILE_GUI_SCREENSHOTS) + "/" + name + ".png");
    return screen;
}

} // namespace corvantile::gui_test
