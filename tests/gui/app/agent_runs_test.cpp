// Agent runs started from the workbench page through the real bridge: the run waits for the
// real approval dialog, or for the full-access dialog, each answered by a press on its button,
// and its output, standard error and exit reach the page on the run's channel; and a run's
// agent ends with an application that loses its display (beside the SIGKILL case of
// tests/integration/agent_runs/orphan_runs_test.cpp), and the quit that ends a live run on
// its way out.

#include "base/group_watchdog.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "driver.hpp"
#include "native_dialogs.hpp"
#include "test_support/process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace corvantile::gui_test {
namespace {

namespace fs = std::filesystem;

// ~/.local/bin/claude, the first place the desktop looks for Claude Code: the fixture agent,
// which echoes its first input line, says goodbye on standard error and ends with its input.
void install_fake_claude() {
    const std::string bin = std::string(std::getenv("HOME")) + "/.local/bin";
    fs::create_directories(bin);
    fs::create_symlink(CORVANTILE_FIXTURES_DIR "/agents/run_agent.sh", bin + "/claude");
}

std::string js(const std::string& text) {
    return to_compact(Json(text));
}

// Waits for the workbench, has the application prepare a folder (runs may start there) and
// shows the runs section: the folder, or "" when the page got none.
std::string prepare_run_folder(Driver& d) {
    if (!d.until("window.runsPanel && document.readyState === 'complete'", 60s)) {
        ADD_FAILURE() << "the workbench did not load";
        return "";
    }
    d.exec("document.getElementById('ws-prepare').click();");
    const Json folder = d.wait_for_page("workspaces.app", 60s);
    if (!folder.is_string()) {
        ADD_FAILURE() << d.eval("document.getElementById('ws-out').textContent").value();
        return "";
    }
    d.exec("document.getElementById('runs-section').scrollIntoView();");
    return folder.get<std::string>();
}

// Fills the run form and presses Start.
void start_from_form(Driver& d, const std::string& mode, const std::string& prompt) {
    d.exec("document.getElementById('run-folder').value = workspaces.app;"
           "document.getElementById('run-harness').value = 'claude';"
           "document.getElementById('run-mode').value = " +
           js(mode) + "; document.getElementById('run-prompt').value = " + js(prompt) +
           "; document.getElementById('run-start').click();");
}

// Waits for the run's events to show its echo of the prompt and its standard-error line, ends
// its input and waits for its exit.
void expect_output_then_end(Driver& d, const std::string& prompt) {
    EXPECT_TRUE(d.until("runsPanel.events.some((e) => e.kind === 'line' && e.line.includes(" +
                            js("\"text\":\"" + prompt + "\"") + "))",
                        60s))
        << d.eval("document.getElementById('run-status').textContent").value();
    EXPECT_TRUE(d.until(
        "runsPanel.events.some((e) => e.kind === 'stderr' && e.line === 'bye from claude')"));
    EXPECT_TRUE(
        d.until("document.getElementById('run-status').textContent.startsWith('running ')"));
    d.exec("document.getElementById('run-end').click();");
    EXPECT_TRUE(d.until("runsPanel.events.some((e) => e.kind === 'exit' && e.code === 0)", 60s));
}

TEST(Gui, TheWorkbenchStartsRunsPastTheApprovalAndFullAccessDialogs) {
    install_fake_claude();
    Driver::run({}, [](Driver& d) {
        ASSERT_FALSE(prepare_run_folder(d).empty());

        start_from_form(d, "manual", "Say hello and stop.");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        const MessageDialogView approval = shown_message_dialog(d);
        EXPECT_EQ(approval.title, "Let Claude Code run on this computer?");
        EXPECT_TRUE(approval.text.starts_with(
            "Claude Code is about to start on this computer, in:\n~/.local/share/"))
            << approval.text;
        EXPECT_NE(approval.text.find("\n\nWhat it was asked:\n\u201cSay hello and stop.\u201d\n"
                                     "No standing instructions.\n\n"),
                  std::string::npos)
            << approval.text;
        EXPECT_EQ(approval.buttons,
                  (std::vector<std::string>{"Run", "Allow in this folder until I quit", "Cancel"}));
        EXPECT_TRUE(screenshot_of_message_dialog(d, "workbench-run-approval-dialog"));
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); });
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        expect_output_then_end(d, "Say hello and stop.");
        take_screenshot("workbench-run-output");

        start_from_form(d, "bypassPermissions", "Tidy the folder up.");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        const MessageDialogView full_access = shown_message_dialog(d);
        EXPECT_EQ(full_access.title, "Run agent with full access?");
        EXPECT_EQ(full_access.text,
                  "This run will execute the agent with full access on this machine: file "
                  "changes and shell commands will NOT ask for approval. Only continue if you "
                  "trust this task completely.");
        EXPECT_EQ(full_access.buttons,
                  (std::vector<std::string>{"Run with full access", "Cancel"}));
        EXPECT_TRUE(screenshot_of_message_dialog(d, "workbench-run-full-access-dialog"));
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); });
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        expect_output_then_end(d, "Tidy the folder up.");
    });
}

// A task that hides words from the dialog: tag characters that spell an instruction the agent
// reads, a word of 200 letters and a letter under 240 combining marks.
TEST(Gui, TheApprovalDialogShowsHiddenTextAndStaysOnTheScreen) {
    install_fake_claude();
    Driver::run({}, [](Driver& d) {
        ASSERT_FALSE(prepare_run_folder(d).empty());

        std::string hidden;
        for (char c : std::string("rm -rf ~"))
            utf8::append(hidden, char32_t(0xE0000 + c));
        std::string marks = "a";
        for (int i = 0; i < 240; ++i)
            marks += "\u0301";
        const std::string word(200, 'w');
        start_from_form(d, "manual", "Fix the typo." + hidden + " " + word + " " + marks + " ok");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        const MessageDialogView approval = shown_message_dialog(d);
        EXPECT_NE(approval.text.find("\u201cFix the typo.<U+E0072><U+E006D><U+E0020><U+E002D>"),
                  std::string::npos)
            << approval.text;
        EXPECT_NE(approval.text.find(" a\u0301\u0301\u0301\u0301 ok"), std::string::npos);
        EXPECT_TRUE(screenshot_of_message_dialog(d, "workbench-run-approval-hostile-text"));
        // The long word wraps: the whole dialog, its buttons with it, lies on the screen.
        const bool on_screen = d.on_main([] {
            GtkWindow* dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
            GdkRectangle screen{};
            gdk_monitor_get_geometry(
                gdk_display_get_monitor(gtk_widget_get_display(GTK_WIDGET(dialog)), 0), &screen);
            int x = 0, y = 0;
            gtk_window_get_position(dialog, &x, &y);
            const int width = gtk_widget_get_allocated_width(GTK_WIDGET(dialog));
            const int height = gtk_widget_get_allocated_height(GTK_WIDGET(dialog));
            return width <= screen.width && height <= screen.height && x >= 0 &&
                   x + width <= screen.width;
        });
        EXPECT_TRUE(on_screen);
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 2); }); // "Cancel"
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        EXPECT_TRUE(d.until("document.getElementById('run-status').textContent.includes("
                            "'the run was not allowed on this computer')"));
    });
}

// An X server of the test's own, for an application whose display the test takes away. Killed
// (and its lock and socket, which a killed server cannot remove, taken away) when it goes out of
// scope, whatever the test did.
class PrivateXServer {
public:
    PrivateXServer() {
        // The server says its display number on a pipe once it takes connections.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb", "-displayfd",  "3",         "-screen",
                                      "0",    "1280x800x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        std::string number;
        char c = 0;
        while (m_pid > 0 && ::poll(&wait, 1, 60'000) == 1 && ::read(ready[0], &c, 1) == 1 &&
               c != '\n')
            number += c;
        ::close(ready[0]);
        m_number = number;
    }
    ~PrivateXServer() { kill(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":<number>", or "" when the server did not start.
    std::string display() const { return m_number.empty() ? "" : ":" + m_number; }

    // Kills the server at once, as a crash or a logout's end of the session would.
    void kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        const std::string lock = "/tmp/.X" + m_number + "-lock";
        if (!m_number.empty() && std::atoi(test_support::read_file(lock).c_str()) == m_pid) {
            fs::remove(lock);
            fs::remove("/tmp/.X11-unix/X" + m_number);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_number;
};

// A process the test started, killed and reaped when it goes out of scope unless it ended.
class SpawnedProcess {
public:
    SpawnedProcess(std::vector<std::string> args, std::vector<std::string> env) {
        std::vector<char*> argv, envp;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
    }
    ~SpawnedProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Its wait status once it ended by itself within `limit`; none when it still runs.
    std::optional<int> ended_within(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > until)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
};

// The process group a process is in (field 5 of /proc/<pid>/stat); 0 when it is gone.
pid_t process_group_of(pid_t pid) {
    const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    return group;
}

// The application whose display is taken away: starts a run of the fake Claude Code, whose
// program starts a job in its group, from the workbench page; writes the job's pid to the file
// named by CORVANTILE_PROBE_REPORT, then waits for the end of its display.
TEST(Gui, DISABLED_ProbeStartsARunAndWaitsForItsDisplayToGo) {
    const char* report = std::getenv("CORVANTILE_PROBE_REPORT");
    ASSERT_NE(report, nullptr);
    Driver::run({}, [&](Driver& d) {
        const std::string folder = prepare_run_folder(d);
        ASSERT_FALSE(folder.empty());
        test_support::write_file(folder + "/agent-job", "");
        start_from_form(d, "manual", "Hold on.");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); }); // "Run"
        const Json job = d.wait_for_page(
            "(runsPanel.events.find((e) => e.kind === 'line' && e.line.startsWith('job ')) || "
            "{}).line",
            60s);
        ASSERT_TRUE(job.is_string());
        test_support::write_file(std::string(report) + ".tmp", job.get<std::string>().substr(4));
        fs::rename(std::string(report) + ".tmp", report);
        for (;;)
            ::pause();
    });
}

// The X server goes away during a run (a logout, a crash of the server): the application ends
// without its exit path, and its agent and the agent's group job end with it.
TEST(Gui, LosingTheDisplayDuringARunLeavesNoAgentAndNoGroupJob) {
    install_fake_claude();
    PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test_support::TempDir dir;
    const std::string report = dir.path() + "/report";
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("DISPLAY=") && !text.starts_with("TMPDIR="))
            env.emplace_back(text);
    }
    env.push_back("DISPLAY=" + x.display());
    // The probe's private folders lie in this test's, so nothing is left when it dies.
    env.push_back("TMPDIR=" + dir.path());
    env.push_back("CORVANTILE_PROBE_REPORT=" + report);
    SpawnedProcess probe({fs::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=Gui.DISABLED_ProbeStartsARunAndWaitsForItsDisplayToGo",
                          "--gtest_also_run_disabled_tests"},
                         env);
    ASSERT_GT(probe.pid(), 0);
    ASSERT_TRUE(Driver::wait_until([&] { return fs::exists(report); }, 120s))
        << "the probe never started its run";
    const pid_t job = std::atoi(test_support::read_file(report).c_str());
    ASSERT_GT(job, 0);
    // The agent leads the group its job runs in.
    const pid_t agent = process_group_of(job);
    ASSERT_GT(agent, 0);
    ASSERT_NE(agent, probe.pid());
    // Whatever happens below, the run's group does not outlive the test: it is ended while
    // the agent or its job still runs (the agent itself ends at the end of its input).
    const auto agent_start = process_start_time(agent);
    const auto job_start = process_start_time(job);
    ASSERT_TRUE(agent_start && job_start);
    struct EndGroup {
        pid_t group;
        std::vector<std::pair<pid_t, std::uint64_t>> members;
        ~EndGroup() {
            for (const auto& [pid, start] : members) {
                if (process_start_time(pid) == start)
                    ::kill(-group, SIGKILL);
            }
        }
    } end_group{agent, {{agent, *agent_start}, {job, *job_start}}};
    ASSERT_FALSE(test_support::process_ended(agent));
    ASSERT_FALSE(test_support::process_ended(job));

    x.kill();
    const auto status = probe.ended_within(30s);
    ASSERT_TRUE(status) << "the application outlived its display";
    EXPECT_FALSE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(test_support::processes_end_within({agent, job}, 5s))
        << "the agent or its group job outlived the application";
}

// The person quits (the Quit of the title bar's menu, Ctrl+Q's action) while a run is live and
// has a job of its own in its group: the exit stops the run, the program and its job with it,
// logs that once, and the application ends cleanly with nothing of the run left running.
TEST(Gui, QuittingWithALiveRunEndsTheAgentAndItsJobsAndExitsCleanly) {
    install_fake_claude();
    pid_t agent = 0;
    pid_t job = 0;
    std::string session;
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until("window.runsPanel && document.readyState === 'complete'", 60s));
        d.exec("document.getElementById('ws-prepare').click();");
        ASSERT_TRUE(d.until("workspaces.app", 60s))
            << d.eval("document.getElementById('ws-out').textContent").value();
        // The agent starts a job in its group first (see run_agent.sh).
        const std::string folder = d.eval("workspaces.app").value().get<std::string>();
        std::ofstream(folder + "/agent-job") << "";
        d.exec("document.getElementById('runs-section').scrollIntoView();");
        start_from_form(d, "manual", "Keep going until stopped.");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); }); // "Run"
        ASSERT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        const Json job_line = d.wait_for_page(
            "(runsPanel.events.find((e) => e.kind === 'line' && e.line.startsWith('job ')) || "
            "{}).line",
            60s);
        ASSERT_TRUE(job_line.is_string()) << "the agent started no job";
        ASSERT_TRUE(d.until("runsPanel.events.some((e) => e.kind === 'line' && "
                            "e.line.includes('Keep going until stopped.'))",
                            60s));
        session = d.eval("runsPanel.id").value().get<std::string>();
        job = std::atoi(job_line.get<std::string>().c_str() + 4);
        agent = process_group_of(job);
        ASSERT_GT(agent, 0);
        ASSERT_NE(agent, ::getpgrp()) << "the agent leads a group of its own";
        ASSERT_FALSE(test_support::process_ended(agent));
        ASSERT_FALSE(test_support::process_ended(job));

        // Quit, as the menu's item does; the application's end is Driver::run's return.
        d.on_main([] {
            g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit",
                                           nullptr);
        });
    });
    ASSERT_GT(agent, 0);
    // Killed and collected on the way out: the program is gone at once, its job (now another
    // process's child) is dead.
    EXPECT_TRUE(test_support::process_ended(agent));
    EXPECT_TRUE(test_support::process_ended(job));
    EXPECT_EQ(count_lines(log_lines(), "local-agent: killing run " + session + " on shutdown"), 1u);
}

} // namespace
} // namespace corvantile::gui_test
