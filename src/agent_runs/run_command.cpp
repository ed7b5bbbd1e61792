/*
 * Builds the command line for each supported agent program and decides how the task text gets into
 * it. build_run_command ties the pieces together: delivery_for picks the channel,
 * apply_run_environment sets the environment and add_args appends the options. After the spawn,
 * first_input turns the same delivery into the bytes for standard input and says whether to close
 * it. For each program the prompt option in add_args, the channel in delivery_for and the place of
 * the standing instructions in task_text have to agree, so a change to one usually means a change
 * to the others.
 */
#include "agent_runs/run_command.hpp"

#include "agent_runs/acp_session.hpp"
#include "agent_runs/mcp_endpoint.hpp"
#include "agent_runs/run_environment.hpp"
#include "agent_runs/run_files.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace corvantile {

namespace {

bool is_blank(std::string_view text) {
    return utf8::trim(text).empty();
}

// Both parts are needed: a request with bypassPermissions but exec false stays read-only and gets
// none of the full-access options below.
bool full_access_write(const StartRunInput& input) {
    return input.exec && input.permissionMode == PermissionMode::bypassPermissions;
}

// Arguments appended in order.
class Args {
public:
    explicit Args(ChildCommand& command) : m_command(command) {}
    Args& add(std::string_view value) {
        m_command.arg(std::string(value));
        return *this;
    }
    // Peels off the first value and recurses on the rest. The last single value goes to the plain
    // overload above, which the compiler prefers over this template with an empty pack, and that
    // ends the recursion.
    template <class... More> Args& add(std::string_view first, More... more) {
        add(first);
        return add(more...);
    }

private:
    // Held by reference, so the command has to outlive this object and must not be moved while
    // arguments are still being added.
    ChildCommand& m_command;
};

// "--model" and the model for the programs that take it as given, or `ollama_form` of the
// Ollama name.
template <class OllamaForm>
void add_model(Args& args, const StartRunInput& input, std::string_view option,
               OllamaForm&& ollama_form) {
    // Without a model the option is left out altogether rather than passed with an empty value.
    if (!input.model)
        return;
    if (auto ollama = ollama_model_name(input))
        args.add(option, ollama_form(*ollama));
    else
        args.add(option, *input.model);
}

void claude_args(Args& args, const StartRunInput& input, const RunContext& context) {
    args.add("-p", "--verbose", "--output-format", "stream-json", "--input-format", "stream-json",
             "--strict-mcp-config", "--permission-prompt-tool", "stdio");
    // With the endpoint in its environment Claude Code gets the page's mode itself; with the
    // server in a file (or no endpoint) the desktop answers its permission prompts.
    args.add("--permission-mode", api_in_env(Harness::claude, input)
                                      ? permission_mode_name(input.permissionMode)
                                      : std::string_view("default"));
    args.add("--session-id", input.sessionId);
    args.add("--append-system-prompt", input.systemAppend);
    args.add("--settings", input.settingsJson);
    // The path is worked out from the session id, not handed over by the staging step, so both
    // sides have to derive it in the same way.
    if (file_mcp_endpoint(input))
        args.add("--mcp-config", claude_mcp_config_path(context, input.sessionId));
    if (input.chrome)
        args.add("--chrome");
    add_model(args, input, "--model", [](std::string_view n) { return std::string(n); });
    if (input.effort)
        args.add("--effort", effort_name(*input.effort));
}

void codex_args(Args& args, const std::string& folder, const StartRunInput& input,
                const RunContext& context) {
    args.add("exec", "--json", "--skip-git-repo-check");
    // The order of the tests matters: exec is looked at first, then full access, and what remains
    // is a write run that stays in the workspace sandbox.
    args.add("--sandbox", !input.exec                ? "read-only"
                          : full_access_write(input) ? "danger-full-access"
                                                     : "workspace-write");
    args.add("--cd", folder);
    if (input.model) {
        if (auto ollama = ollama_model_name(input))
            args.add("-c", "model_provider=ollama", "--model", *ollama);
        else
            args.add("--model", *input.model);
    }
    // The inner quotes are part of the argument: Codex reads the value after -c as TOML, where a
    // string is quoted. The argument ends up as model_reasoning_effort="high" for an effort named
    // high.
    if (input.effort)
        args.add("-c",
                 "model_reasoning_effort=\"" + std::string(effort_name(*input.effort)) + "\"");
    if (auto profile = stage_codex_profile(input, context)) {
        args.add("--profile", codex_profile_name(input.sessionId));
        args.add("-c", "mcp_servers.corvantile.url=\"" + profile->endpoint.url + "\"");
    }
    // Tells Codex to read the prompt from standard input, which fits the kStdin delivery chosen in
    // delivery_for. It stays last, after all the options.
    args.add("-");
}

void add_args(Args& args, Harness harness, const std::string& folder, const StartRunInput& input,
              const std::optional<std::string>& prompt_file, const RunContext& context) {
    const bool full_access = full_access_write(input);
    const bool read_only = !input.exec;
    const std::optional<std::string_view> ollama = ollama_model_name(input);
    // Empty when no prompt file was staged. Only Grok, Droid and OpenClaw use it, so for those
    // three the caller has to pass one.
    const std::string prompt_path = prompt_file.value_or("");
    auto staged = [&](std::string_view name) {
        return staged_file_path(context, input.sessionId, name);
    };
    auto as_is = [](std::string_view n) { return std::string(n); };
    auto ollama_slash = [](std::string_view n) { return "ollama/" + std::string(n); };

    switch (harness) {
    case Harness::claude:
        claude_args(args, input, context);
        break;
    case Harness::codex:
        codex_args(args, folder, input, context);
        break;
    case Harness::grok:
        args.add("--output-format", "streaming-messages-json", "--always-approve");
        args.add("--session-id", input.sessionId);
        args.add("--rules", input.systemAppend);
        // An Ollama model is not named on Grok's command line; only a model taken as given is.
        if (input.model && !ollama)
            args.add("--model", *input.model);
        if (input.effort)
            args.add("--reasoning-effort", effort_name(*input.effort));
        args.add("--prompt-file", prompt_path);
        break;
    case Harness::hermes:
        args.add("--accept-hooks");
        if (full_access)
            args.add("--yolo");
        if (input.effort)
            args.add("--reasoning", effort_name(*input.effort));
        args.add("acp");
        break;
    case Harness::opencode:
    case Harness::pool:
        args.add("acp");
        break;
    case Harness::qwen:
        // read_only and full_access cannot both be true, since full access requires exec. So exec
        // false gives "plan", exec with bypassPermissions gives "yolo", and exec with another mode
        // gives "default".
        args.add("--acp", "--approval-mode",
                 read_only ? "plan" : (full_access ? "yolo" : "default"));
        args.add("--exclude-tools", "ask_user_question");
        if (!is_blank(input.systemAppend))
            args.add("--append-system-prompt", input.systemAppend);
        if (input.model) {
            if (ollama)
                args.add("--auth-type", "openai", "--model", *ollama);
            else
                args.add("--model", *input.model);
        }
        break;
    case Harness::omp:
        if (full_access)
            args.add("--yolo");
        // Its write tool would create files without asking (see omp_offers_always_ask).
        if (read_only && context.omp_always_ask)
            args.add("--approval-mode", "always-ask");
        if (!is_blank(input.systemAppend))
            args.add("--append-system-prompt", input.systemAppend);
        args.add("acp");
        break;
    case Harness::dsh:
        args.add("--profile", "acp");
        if (ollama)
            args.add("--patch", staged(kDshPatchName));
        break;
    case Harness::pi:
        args.add("--mode", "json");
        // Pi gets exactly one of the two session options: the id itself when context.pi.session_id
        // is set, else the path of the staged session file.
        if (context.pi.session_id)
            args.add("--session-id", input.sessionId);
        else
            args.add("--session", staged(kPiSessionName));
        if (read_only) {
            // One form names the tools to bar and the other the tools to allow; bash, edit and
            // write are left out both ways.
            if (context.pi.exclude_tools)
                args.add("--exclude-tools", "bash,edit,write");
            else // the read-only set of Pi's own help
                args.add("--tools", "read,grep,find,ls");
        }
        if (wants_harness_config(input))
            args.add("-e", staged(kPiExtensionName));
        add_model(args, input, "--model", ollama_slash);
        if (!is_blank(input.systemAppend))
            args.add("--append-system-prompt", input.systemAppend);
        break;
    case Harness::droid:
        args.add("exec", "-o", "stream-json");
        // A read-only run gets neither option, and a write run gets exactly one of them.
        if (!read_only) {
            if (full_access)
                args.add("--skip-permissions-unsafe");
            else
                args.add("--auto", "medium");
        }
        if (wants_harness_config(input))
            args.add("--settings", staged(kDroidSettingsName));
        // The prefix goes on Ollama names only: "llama3" becomes "custom:cv-ollama-llama3", while
        // another model is passed unchanged.
        add_model(args, input, "-m",
                  [](std::string_view n) { return "custom:cv-ollama-" + std::string(n); });
        // The file is named under the same blank test that guards the inline options of other
        // programs, so a blank append leads to no option at all.
        if (!is_blank(input.systemAppend))
            args.add("--append-system-prompt-file", staged(kDroidSystemName));
        args.add("-f", prompt_path);
        break;
    case Harness::openclaw:
        args.add("agent", "exec", "--json", "--cwd", folder, "--timeout", "0");
        if (wants_harness_config(input))
            args.add("--config", staged(kOpenclawConfigName));
        add_model(args, input, "--model", ollama_slash);
        args.add("--message-file", prompt_path);
        break;
    case Harness::copilot:
        args.add("--acp", "--no-auto-update");
        if (full_access)
            args.add("--yolo");
        add_model(args, input, "--model", as_is);
        break;
    case Harness::cline:
        args.add("--acp");
        if (full_access)
            args.add("--yolo");
        break;
    }
}

// Each answer has to fit the arguments from add_args: a prompt-file program is given its path
// there, and Codex its "-". A harness not listed falls to the protocol hand-shake, so a new
// program that reads its task in another way needs a case here.
PromptDelivery delivery_for(Harness harness, const std::optional<std::string>& prompt_file) {
    switch (harness) {
    case Harness::claude:
        return {PromptDelivery::Kind::kStreamJson, {}};
    case Harness::codex:
    case Harness::pi:
        return {PromptDelivery::Kind::kStdin, {}};
    case Harness::grok:
    case Harness::droid:
    case Harness::openclaw:
        return {PromptDelivery::Kind::kPromptFile, prompt_file.value_or("")};
    default:
        return {PromptDelivery::Kind::kAcp, {}};
    }
}

} // namespace

std::string join_prompt(std::string_view system_append, std::string_view prompt) {
    if (is_blank(system_append))
        return std::string(prompt);
    return std::string(system_append) + "\n\n---\n\n" + std::string(prompt);
}

// The programs listed are those for which add_args passes the append on its own. Listing one that
// has no such option would lose the standing instructions; leaving out one that has it would send
// them twice.
std::string task_text(Harness harness, const StartRunInput& input) {
    switch (harness) {
    case Harness::claude:
    case Harness::grok:
    case Harness::qwen:
    case Harness::omp:
    case Harness::pi:
    case Harness::droid:
        return input.prompt;
    default:
        return join_prompt(input.systemAppend, input.prompt);
    }
}

RunCommand build_run_command(Harness harness, const std::string& executable,
                             const std::string& folder, const StartRunInput& input,
                             const std::optional<std::string>& prompt_file,
                             const RunContext& context) {
    RunCommand run{ChildCommand(executable), delivery_for(harness, prompt_file)};
    // Since Oh My Pi starts elsewhere and add_args gives it no folder option, the run folder
    // appears nowhere in its arguments.
    run.command.working_dir(harness == Harness::omp ? context.temp_dir : folder);
    apply_run_environment(run.command, harness, input, context);
    // Created once run exists, because it writes straight into run.command; nothing is added
    // through it after the return.
    Args args(run.command);
    add_args(args, harness, folder, input, prompt_file, context);
    return run;
}

std::string stream_json_user_message(std::string_view text) {
    const Json message = {
        {"type", "user"},
        {"message",
         {{"role", "user"},
          {"content", Json::array({Json{{"type", "text"}, {"text", std::string(text)}}})}}}};
    // Line breaks inside the text are escaped by JSON, so the final "\n" is the only real one and
    // marks the end of the message.
    return to_compact(message) + "\n";
}

std::string acp_initialize_line() {
    return to_compact(acp_initialize_request()) + "\n";
}

// For the two kinds that close the input, end of file tells the program that nothing more will
// come; the other two keep it open for later messages.
FirstInput first_input(const PromptDelivery& delivery, std::string_view task) {
    switch (delivery.kind) {
    case PromptDelivery::Kind::kStreamJson:
        return {stream_json_user_message(task), false};
    case PromptDelivery::Kind::kStdin:
        return {std::string(task), true};
    case PromptDelivery::Kind::kPromptFile:
        // Nothing is written, since the command line already names the file holding the task.
        return {std::string(), true};
    case PromptDelivery::Kind::kAcp:
        // The task is left out here: a session has to exist before a prompt can be sent, so only
        // the hand-shake goes first.
        return {acp_initialize_line(), false};
    }
    // Reached only if kind holds a value outside the enumeration; the result is no bytes and an
    // input left open.
    return {};
}

} // namespace corvantile
