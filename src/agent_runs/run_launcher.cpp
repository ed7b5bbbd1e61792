/*
 * Starts an agent program in steps that go from what can simply be refused to what has to be
 * undone. launch_run settles the request and the consent first, then finds and probes the binary,
 * stages files, spawns the child, feeds its first input and registers it in the shared
 * LocalAgentState. Up to the spawn a failed step just returns its error; after it, each failure
 * path ends the child, takes it off the watchdog's list and removes the staged files. Once
 * start_run_io has the streams, the detached threads carry the run and launch_run must not fail
 * any more.
 */
#include "agent_runs/run_launcher.hpp"

#include "agent_programs/codex_folder.hpp"
#include "agent_runs/acp_session.hpp"
#include "agent_runs/launch_helpers.hpp"
#include "agent_runs/mcp_endpoint.hpp"
#include "agent_runs/run_approval.hpp"
#include "agent_runs/run_command.hpp"
#include "agent_runs/run_environment.hpp"
#include "agent_runs/run_files.hpp"
#include "agent_runs/run_output.hpp"
#include "agent_runs/run_policy.hpp"
#include "base/log.hpp"

#include <chrono>
#include <utility>

namespace corvantile {

namespace {

// Holds a session id reserved from staging until registration; a launch that gives up on
// the way releases it, whatever the failure.
class Reservation {
public:
    // The constructor reserves nothing: the caller must already have won the id with reserve().
    // Built after a failed reserve, this object would release the id of the other launch that
    // holds it.
    Reservation(SessionReservations& reserved, std::string session_id)
        : m_reserved(reserved), m_session_id(std::move(session_id)) {}
    ~Reservation() { m_reserved.release(m_session_id); }
    // A copy would release the same id twice, the first time while the launch still needs it.
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    SessionReservations& m_reserved;
    std::string m_session_id;
};

// "/a/b.toml" gives "/a". Both "/b.toml", where the only slash is at 0, and a name without a slash
// give "/", so the result is never empty for a path that starts with a slash.
std::string folder_of(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : file.substr(0, slash);
}

} // namespace

LauncherTools LauncherTools::from_process(const DialogWaiter& dialogs,
                                          std::function<void()> wait_for_sweep,
                                          LoginShellEnv& login_env) {
    LauncherTools tools;
    // Called anew at each launch. The lambda, like the `dialogs` pointer below, only refers to the
    // caller's object, which must outlive these tools. Fields not set in this function keep their
    // defaults, among them accept_remote.
    tools.context = [&login_env] { return RunContext::from_process(login_env); };
    tools.lookup = ProgramLookup::from_process(&login_env);
    tools.probes = ProgramProbes::from_process(&login_env);
    tools.dialogs = &dialogs;
    tools.log = application_run_log();
    tools.wait_for_sweep = std::move(wait_for_sweep);
    return tools;
}

// There are three outcomes: an error when the run is refused, an empty optional when a local run
// may start, and a filled one for an accepted remote order. launch_run keeps the last until the
// end, to name the sender in the notification.
Result<std::optional<RemoteAcceptance>> RunLauncher::accept(const StartRunInput& input,
                                                            const CheckedRun& checked) {
    const bool full_access = input.permissionMode == PermissionMode::bypassPermissions;
    if (input.remoteOrder) {
        // Decided before accept_remote is called, so an order for such a run is never presented to
        // it.
        if (full_access || !input.exec)
            return make_error(std::string(kRemoteFullAccessRefusal));
        // Harness and folder come from the checked values and not from the raw input, so the order
        // is accepted for the folder the program will really start in.
        RemoteRunRequest request;
        request.session_id = input.sessionId;
        request.harness = harness_id(checked.harness);
        request.prompt = input.prompt;
        request.system_append = input.systemAppend;
        request.folder = checked.folder;
        request.worktree_repo = m_state.worktree_repos.with([&](const PathMap<std::string>& repos) {
            return worktree_repo(repos, checked.folder);
        });
        request.chrome = input.chrome;
        auto accepted = m_tools.accept_remote(*input.remoteOrder, request);
        if (!accepted)
            return make_error(accepted.error());
        // Stays in place when a later step of the launch fails; nothing in the launch takes the id
        // out again.
        m_remote_sessions.add(input.sessionId);
        return std::optional<RemoteAcceptance>(std::move(accepted.value()));
    }
    // Full access is asked for at every start: this branch neither looks up a remembered approval
    // nor stores one. Without dialogs the button is nullopt, and full_access_confirmed judges that
    // like any other answer.
    if (full_access) {
        const MessageDialogSpec dialog = full_access_dialog();
        const auto button =
            m_tools.dialogs ? m_tools.dialogs->ask(dialog, kApprovalDialogLimit) : std::nullopt;
        if (!full_access_confirmed(dialog, button))
            return make_error(std::string(kFullAccessDeclined));
        return std::optional<RemoteAcceptance>();
    }
    // A read-only Claude Code run asks before each tool and is refused every change: there is
    // nothing for the user to allow.
    if (checked.harness == Harness::claude && !input.exec)
        return std::optional<RemoteAcceptance>();
    // One key serves the lookup and the later store, so an approval covers exactly what was asked.
    // The two are separate `with` calls, and the dialog between them is waited for outside both.
    ApprovalKey key = approval_key(m_state, checked.harness, checked.folder, input);
    const bool approved = m_state.approvals.with(
        [&key](const auto& approvals) { return approved_until_quit(approvals, key); });
    if (approved)
        return std::optional<RemoteAcceptance>();
    // Stands in for a null `dialogs`, because ask_run_approval takes a reference.
    static const DialogWaiter kNoDialogs;
    const ApprovalAnswer answer = ask_run_approval(m_tools.dialogs ? *m_tools.dialogs : kNoDialogs,
                                                   m_state, checked.harness, checked.folder, input);
    if (answer == ApprovalAnswer::Refused)
        return make_error(std::string(kRunNotAllowed));
    // An answer that is neither Refused nor UntilQuit allows this run alone, and the next start
    // asks again. `key` is moved from here and must not be used afterwards.
    if (answer == ApprovalAnswer::UntilQuit)
        m_state.approvals.with(
            [&key](auto& approvals) { remember_approval(approvals, std::move(key)); });
    return std::optional<RemoteAcceptance>();
}

Result<RunLauncher::FoundProgram> RunLauncher::find_program(const StartRunInput& input,
                                                            Harness harness) {
    std::optional<std::string> program;
    if (harness == Harness::claude) {
        if (auto install = m_tools.lookup.detect_claude_path())
            program = std::move(install->path);
    } else {
        program = m_tools.lookup.which_in_login_shell(harness);
    }
    if (!program)
        return make_error(std::string(harness_id(harness)) + " binary not found");
    // Filled by the headless probe as it reads the help. It can stay empty, so launch_run tests it
    // before reading options from it.
    std::optional<std::string> help;
    if (!m_tools.probes.supports_headless(harness, *program, &help)) {
        // Asked only after the headless check failed, to tell a different program of the same name
        // from a release of the right one that cannot run headless.
        if (m_tools.probes.is_another_program(harness, *program))
            return make_error(other_program_refusal(harness, *program));
        return make_error(headless_refusal(harness));
    }
    if (input.chrome && !m_tools.probes.help_mentions(Harness::claude, *program, {}, "--chrome"))
        return make_error(std::string(kChromeRefusal));
    return FoundProgram{std::move(*program), std::move(help)};
}

Result<void> RunLauncher::prepare_codex_profile(const StartRunInput& run_input,
                                                const RunContext& context,
                                                const std::string& program) {
    auto profile = stage_codex_profile(run_input, context);
    if (!profile)
        return make_error(std::string(kCodexHomeRefusal));
    if (!codex_takes_mcp_profile(
            m_tools.probes.probe_version(Harness::codex, program, kCodexVersionLimit)))
        return make_error(std::string(kCodexTooOldRefusal));
    // Comes after the version check, so a launch refused for its Codex clears no old profiles.
    // Only the folder of the profile just staged is looked at.
    remove_old_codex_profiles(folder_of(profile->path), std::chrono::system_clock::now());
    return {};
}

void RunLauncher::start_run_io(RunIoStart start) {
    // `start` is moved in whole, so the launch keeps no stream of its own. Each thread has to be
    // detached below: a std::thread destroyed while still joinable terminates the process.
    RunThreads threads = start_run_threads(m_state, std::move(start));
    // The three threads own what they use and end with the program; nothing joins them.
    threads.reader.detach();
    threads.pump.detach();
    threads.watcher.detach();
}

// Started on demand under the mutex, so two launches at once share one watchdog, and the first
// context's record is the one used. A failed start is logged and gives null: the run goes on
// unwatched, and the next launch tries again because m_watchdog is still null.
std::shared_ptr<GroupWatchdog> RunLauncher::watchdog(const RunContext& context) {
    std::lock_guard lock(m_watchdog_mutex);
    if (!m_watchdog) {
        auto started = GroupWatchdog::start(context.groups_record);
        if (started)
            m_watchdog = std::move(started.value());
        else
            (m_tools.log ? m_tools.log : application_run_log())(
                "local-agent: runs will not be ended with the application: " + started.error());
    }
    return m_watchdog;
}

Result<std::string> RunLauncher::launch_run(const StartRunInput& input,
                                            std::shared_ptr<Channel> channel) {
    auto checked_result = check_run_start(m_state, m_reserved, input, m_tools.shared_folder);
    if (!checked_result)
        return make_error(checked_result.error());
    const CheckedRun checked = std::move(checked_result.value());
    const Harness harness = checked.harness;
    const std::string id(harness_id(harness));

    // The settings the program is given: hooks off in a folder the application prepared, the
    // writing tools denied on a read-only run, else the page's text as it came.
    StartRunInput run_input = input;
    // Only this copy gets the final settings. Staging and the command line must use it: with
    // `input` they would get the page's text without the denials.
    run_input.harness = harness;
    run_input.settingsJson = final_settings_text(
        input.settingsJson, is_prepared_app_dir(m_state, checked.folder), input.exec);

    // Consent comes before the program is looked for, so a refused run costs no probing.
    auto accepted = accept(input, checked);
    if (!accepted)
        return make_error(accepted.error());

    auto found = find_program(input, harness);
    if (!found)
        return make_error(found.error());
    // Moves the path alone; the help text stays in `found`, and `help` below refers to it there.
    const std::string program = std::move(found.value().path);

    auto context_result = m_tools.context();
    if (!context_result)
        return make_error(context_result.error());
    RunContext context = std::move(context_result.value());
    // Pi's and Oh My Pi's help, read once by the headless check (seconds a reading), also says
    // which of their options this release has.
    const auto& help = found.value().help;
    if (harness == Harness::pi && help)
        context.pi = pi_options_from_help(*help);
    if (harness == Harness::omp && !run_input.exec && help)
        context.omp_always_ask = omp_offers_always_ask(*help);
    if (harness == Harness::cline && context.home)
        context.cline_provider = read_cline_provider(*context.home);
    if (harness == Harness::codex && file_mcp_endpoint(run_input)) {
        if (auto prepared = prepare_codex_profile(run_input, context, program); !prepared)
            return make_error(prepared.error());
    }
    // Built once, because the staged files, the first input and the ACP reader must all carry the
    // same text.
    const std::string task = task_text(harness, run_input);

    // The sweep of an earlier launch's files judges by name; it must be over before this run's
    // files exist. Then the id is held until registration, so a second start with it can
    // neither stage over these files nor, failing, remove them.
    if (m_tools.wait_for_sweep)
        m_tools.wait_for_sweep();
    if (!m_reserved.reserve(input.sessionId))
        return make_error(std::string(kRunActiveRefusal));
    Reservation reservation(m_reserved, input.sessionId);
    // Has to follow the reservation. Asked first, it could miss a launch that registers and lets
    // go of the id just before reserve() succeeds here, and this launch would then stage over a
    // live run's files.
    if (m_state.has_run(input.sessionId))
        return make_error(std::string(kRunActiveRefusal));

    auto staged = stage_run_files(harness, run_input, task, context);
    if (!staged)
        return make_error(staged.error());
    const std::vector<std::string> files = std::move(staged.value());
    // Taken right after staging, before the program can touch the files. Every later removal, here
    // or by the threads, works from these identities and not from the bare paths.
    const std::vector<RunFileId> file_ids = identify_run_files(files);

    std::optional<std::string> prompt_file;
    if (harness == Harness::grok || harness == Harness::droid || harness == Harness::openclaw)
        prompt_file = prompt_file_path(context, input.sessionId);
    RunCommand built =
        build_run_command(harness, program, checked.folder, run_input, prompt_file, context);
    if (checked.account_dir)
        apply_claude_account_env(built.command, *checked.account_dir);
    // A new session makes the child the leader of a process group whose id is its own pid. That is
    // why groups->add can be given child->pid(), and why ending the group does not reach this
    // application.
    built.command.stdin_mode(ChildStdio::kPipe)
        .stdout_mode(ChildStdio::kPipe)
        .stderr_mode(ChildStdio::kPipe)
        .session(ChildSession::kNewSession);

    // Claude Code's sandbox makes empty files to mount over at its start (SandboxStubs).
    std::shared_ptr<SandboxStubs> stubs =
        harness == Harness::claude ? SandboxStubs::before_start(checked.folder, context.home)
                                   : nullptr;
    auto spawned = Child::spawn(built.command);
    // No child exists yet, so the staged files are all there is to undo.
    if (!spawned) {
        remove_own_run_files(file_ids);
        return make_error("failed to spawn " + id + ": " + spawned.error());
    }
    auto child = std::make_shared<Child>(std::move(spawned.value()));
    // Listed before anything can reap it, so its start time is the program's own.
    std::shared_ptr<GroupWatchdog> groups = watchdog(context);
    const std::optional<WatchedGroup> group = groups ? groups->add(child->pid()) : std::nullopt;
    auto unlist = [&] {
        if (group)
            groups->remove(*group);
    };
    if (m_tools.after_spawn)
        m_tools.after_spawn(child->pid());
    // The order matters: the child stays on the watchdog's list until it is dead, so it would
    // still be ended if the application went down in between, and its files go once it can no
    // longer use them.
    auto give_up = [&](std::string sentence) -> Result<std::string> {
        child->kill_and_reap();
        unlist();
        remove_own_run_files(file_ids);
        return make_error(std::move(sentence));
    };
    UniqueFd input_end = child->take_stdin();
    if (!input_end)
        return give_up("no stdin handle");
    UniqueFd output = child->take_stdout();
    if (!output)
        return give_up("no stdout handle");
    UniqueFd errors = child->take_stderr();
    if (!errors)
        return give_up("no stderr handle");
    // release() passes the descriptor to the holder, which alone closes it from here on.
    auto stdin_holder = new_stdin_holder(input_end.release());

    const FirstInput first = first_input(built.delivery, task);
    if (!first.bytes.empty()) {
        // Nothing reads the program's output yet, so one that fills its output pipe before taking
        // its input would stall this write; hence the limit.
        auto written = stdin_holder->write_all(first.bytes, kAgentWriteLimit);
        if (!written) {
            stdin_holder->close();
            return give_up(built.delivery.kind == PromptDelivery::Kind::kAcp
                               ? *acp_open_error(written)
                               : write_prompt_error(written.error()));
        }
    }
    // Closing tells the program that its input is complete. Otherwise the pipe stays open in the
    // holder that the registered run shares.
    if (first.close_after)
        stdin_holder->close();

    const bool speaks_acp = built.delivery.kind == PromptDelivery::Kind::kAcp;
    LiveRun run;
    run.child = child;
    run.stdin_holder = stdin_holder;
    run.acp = start_acp_session(speaks_acp, run_input, harness);
    run.permissions =
        new_run_permissions(harness == Harness::claude && !input.exec, checked.folder);
    run.harness = harness;
    // The final word on the id: the check and the insertion are one step. `run` shares the child
    // and the holder with this function, so both can still be ended here when the insertion fails.
    if (!m_state.insert_run_if_free(input.sessionId, run)) {
        kill_run_group(*child, *stdin_holder);
        unlist();
        remove_own_run_files(file_ids);
        return make_error(std::string(kRunActiveRefusal));
    }

    const RunLog log = m_tools.log ? m_tools.log : application_run_log();
    log("local-agent: spawned run " + input.sessionId + " on " + id + " in " + checked.folder);
    RunIoStart start;
    start.session_id = input.sessionId;
    // Reads run.acp, so it must stay ahead of the move of `run` below.
    start.acp =
        acp_reader_state(run.acp, speaks_acp ? task : std::string(), stdin_holder, checked.folder);
    start.run = std::move(run);
    start.output = std::move(output);
    start.errors = std::move(errors);
    start.channel = std::move(channel);
    start.files = file_ids;
    start.timings = m_tools.timings;
    start.log = log;
    start.watchdog = groups;
    start.group = group;
    start.stubs = std::move(stubs);
    start_run_io(std::move(start));

    // Sent only once the run is really under way; a local run has an empty acceptance and sends
    // nothing.
    if (accepted.value())
        notify_started_from(m_tools.post, accepted.value()->sender, accepted.value()->text);
    return input.sessionId;
}

} // namespace corvantile
