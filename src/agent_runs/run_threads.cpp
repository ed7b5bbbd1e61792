/*
 * Runs the threads around one live agent program and the commands that write to it or stop it.
 * start_run_threads splits the launcher's bundle among an output reader, an error pump and an exit
 * watcher, which share a RunStreams so that the exit event can wait for the last output. The
 * commands look the run up by session id in the shared state and act on its child and input.
 * Stopping is gradual: a timer thread sleeps, checks whether the program has ended, and only then
 * sends the next stronger signal.
 */
#include "agent_runs/run_threads.hpp"

#include "agent_runs/acp_session.hpp"
#include "base/panic.hpp"
#include "base/thread.hpp"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvantile {

namespace {

// Whether the program has ended; a look that fails counts as still running.
bool has_ended(Child& child) {
    auto looked = child.try_wait();
    return looked && looked.value().has_value();
}

// The line feed ends the message for the reading program. "stdin already closed" is passed on
// unprefixed, so callers can tell a closed input from a failed write.
Result<void> write_claude_line(StdinHolder& input, const Json& value,
                               std::chrono::milliseconds limit) {
    std::string line = to_compact(value);
    line += '\n';
    auto written = input.write_all(line, limit);
    if (!written && written.error() != "stdin already closed")
        return make_error("failed to write to claude: " + written.error());
    return written;
}

} // namespace

std::vector<RunFileId> identify_run_files(const std::vector<std::string>& paths) {
    std::vector<RunFileId> files;
    for (const auto& path : paths) {
        // lstat looks at the path itself, so a symbolic link is identified as the link and not as
        // its target. remove_own_run_files looks the same way, which keeps the two identities
        // comparable.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0)
            files.push_back({path, info.st_dev, info.st_ino});
    }
    return files;
}

void remove_own_run_files(const std::vector<RunFileId>& files) {
    for (const auto& file : files) {
        struct stat info {};
        if (::lstat(file.path.c_str(), &info) == 0 && info.st_dev == file.device &&
            info.st_ino == file.inode)
            ::unlink(file.path.c_str());
    }
}

// The exit event goes last, after the run's entry and files are gone, so whoever receives it no
// longer finds this run in the state. The code stays empty when waiting fails, and the log then
// says "None" where an exit with 0 gives "Some(0)".
void watch_run_exit(ExitWatch watch) {
    std::optional<int> code;
    for (;;) {
        auto looked = watch.child->wait_for(watch.timings.exit_poll);
        if (!looked)
            break;
        // An empty value means the poll time passed with the program still running, so the loop
        // waits again.
        if (looked.value()) {
            code = looked.value()->code;
            break;
        }
    }
    if (watch.watchdog && watch.group)
        watch.watchdog->remove(*watch.group);
    // Only this run's entry and files: the session id may already belong to a new run.
    if (watch.state)
        (void)watch.state->remove_run_of(watch.session_id, watch.child.get());
    remove_own_run_files(watch.files);
    if (watch.stubs)
        watch.stubs->ended();
    watch.log("local-agent: run " + watch.session_id + " exited (code " +
              (code ? "Some(" + std::to_string(*code) + ")" : std::string("None")) + ")");
    // The result is ignored: when the streams stay open past the limit, for instance because a
    // descendant still holds them, the exit event is sent anyway.
    if (watch.streams)
        (void)watch.streams->wait_both(watch.timings.stream_drain);
    send_run_event(*watch.channel, RunExitEvent{code});
}

// Members needed by several threads are copied first and moved only at their last use, so the
// order of these assignments matters: session_id and log go to the reader before the watcher takes
// them, and channel is moved only into the pump.
RunThreads start_run_threads(LocalAgentState& state, RunIoStart start) {
    auto streams = std::make_shared<RunStreams>();
    AgentOutputReader reader;
    reader.session_id = start.session_id;
    reader.acp = std::move(start.acp);
    if (start.run.harness == Harness::claude)
        reader.gifs.emplace();
    if (start.run.harness == Harness::openclaw)
        reader.objects.emplace();
    reader.channel = start.channel;
    reader.permissions = start.run.permissions;
    reader.output = std::move(start.output);
    reader.log = start.log;
    // The moved-from temporary is left with a null pointer, so its destructor does not count the
    // stream as finished. The count rises only when the reader's own StreamDone is destroyed.
    reader.done = StreamDone(streams);
    reader.stubs = start.stubs;

    ExitWatch watch;
    // A plain pointer, so the state must outlive the watcher thread, even a detached one.
    watch.state = &state;
    watch.session_id = std::move(start.session_id);
    watch.files = std::move(start.files);
    watch.channel = start.channel;
    watch.child = start.run.child;
    watch.streams = streams;
    watch.timings = start.timings;
    watch.log = std::move(start.log);
    watch.watchdog = std::move(start.watchdog);
    watch.group = start.group;
    watch.stubs = std::move(start.stubs);

    RunThreads threads;
    // An exception escaping a thread body would end the whole application: each is caught,
    // reported as a panic, and ends only its own thread. What the body owns is released on
    // the way out, so a reader or pump that fails still counts as finished for the watcher.
    threads.reader = std::thread([reader = std::move(reader)]() mutable {
        run_catching_panics([&] { read_agent_output(std::move(reader)); });
    });
    threads.pump =
        std::thread([channel = std::move(start.channel), errors = std::move(start.errors),
                     done = StreamDone(streams)]() mutable {
            run_catching_panics(
                [&] { pump_stderr_lines(std::move(channel), std::move(errors), std::move(done)); });
        });
    threads.watcher = std::thread([watch = std::move(watch)]() mutable {
        run_catching_panics([&] { watch_run_exit(std::move(watch)); });
    });
    return threads;
}

std::string started_from_title(const std::string& sender) {
    return sender.empty() ? "Started from another device" : "Started from " + sender;
}

void notify_started_from(const PostNotification& post, const std::string& sender,
                         const std::string& text) {
    // Calling an empty std::function throws, hence the test.
    if (post)
        post(started_from_title(sender), text);
}

void stop_all_runs(LocalAgentState& state, const RunLog& log) {
    // Taking the runs out first means a later lookup by session id no longer finds a run that is
    // being killed here.
    auto runs = state.take_all_runs();
    for (auto& [session_id, run] : runs) {
        log("local-agent: killing run " + session_id + " on shutdown");
        if (run.child && run.stdin_holder)
            kill_run_group(*run.child, *run.stdin_holder);
    }
}

Result<void> write_run_input(LocalAgentState& state, const std::string& session_id,
                             const Json& value, std::chrono::milliseconds limit) {
    auto run = state.clone_run(session_id);
    if (!run)
        return make_error("no active run for this session");
    return write_claude_line(*run->stdin_holder, value, limit);
}

// With the default delays, TERM comes 5 s after the call and the group kill 5 s after that. A
// program that ends sooner is left alone at the next check.
std::optional<std::thread> cancel_run(LocalAgentState& state, const std::string& session_id,
                                      const StopTimings& timings,
                                      std::chrono::milliseconds write_limit) {
    auto run = state.clone_run(session_id);
    if (!run)
        return std::nullopt;
    // The thread captures its own copies of the child, the input and the timings, because it can
    // outlive this call and `timings` may be a default argument's temporary.
    std::thread timer =
        start_thread("cancel run", [child = run->child, input = run->stdin_holder, timings] {
            timings.sleep(timings.cancel_term);
            if (has_ended(*child))
                return;
            // Only while the program is not reaped, so the id cannot name another process.
            (void)child->signal(SIGTERM);
            timings.sleep(timings.cancel_kill);
            if (has_ended(*child))
                return;
            kill_run_group(*child, *input);
        });
    // Stays null for an ACP run whose agent session id is not known yet; nothing is written then
    // and the timer alone stops the program.
    Json cancel;
    if (run->acp) {
        if (auto agent_session = run->acp->session_id())
            cancel = Json{{"jsonrpc", "2.0"},
                          {"method", "session/cancel"},
                          {"params", {{"sessionId", *agent_session}}}};
    } else {
        cancel = Json{{"request", {{"subtype", "interrupt"}}},
                      {"request_id", "cancel-" + session_id},
                      {"type", "control_request"}};
    }
    // A failed write is ignored because the timer is already running and escalates regardless.
    if (!cancel.is_null())
        (void)write_claude_line(*run->stdin_holder, cancel, write_limit);
    return timer;
}

std::optional<std::thread> end_run_input(LocalAgentState& state, const std::string& session_id,
                                         const StopTimings& timings) {
    auto run = state.clone_run(session_id);
    if (!run)
        return std::nullopt;
    // The program sees the end of its input and has 15 s by default to finish by itself before
    // TERM, then 5 s more before SIGKILL.
    run->stdin_holder->close();
    return start_thread("end run input", [child = run->child, timings] {
        timings.sleep(timings.end_term);
        if (has_ended(*child))
            return;
        (void)child->signal(SIGTERM);
        timings.sleep(timings.end_kill);
        // Unlike has_ended, a look that fails counts as ended here, so SIGKILL is sent only when
        // the program is known to be still running.
        auto looked = child->try_wait();
        if (!looked || looked.value())
            return;
        // The program alone: what it started in its group is left as it is.
        (void)child->signal(SIGKILL);
        (void)child->wait();
    });
}

} // namespace corvantile
