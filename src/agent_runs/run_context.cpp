/*
 * Gathers the facts a run's command line and environment are built from. RunContext::from_process
 * takes them from the process and the login shell: the private folder first, as the one step that
 * can fail, then the paths and variables that depend on it or stand alone. The two help readers
 * turn a program's help text into flags through offers_option. read_cline_provider digs one
 * provider and its key out of Cline's settings and treats an unusable file the same as an absent
 * one. No state is kept between calls.
 */
#include "agent_runs/run_context.hpp"

#include "agent_programs/codex_folder.hpp"
#include "agent_runs/stale_run_files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/private_temp_dir.hpp"
#include "base/utf8.hpp"

#include <cctype>
#include <fstream>
#include <iterator>

namespace corvantile {

namespace {

// Whether `help` names `option` as a whole option: not as the start of a longer one
// ("--session" in "--session-id") and not inside another ("--tools" in "--no-tools").
bool offers_option(std::string_view help, std::string_view option) {
    // A rejected hit does not end the search. In "--session-id <id>, --session <path>" the first
    // match of "--session" is followed by '-' and fails, and the second is followed by a space and
    // counts.
    for (auto at = help.find(option); at != std::string_view::npos;
         at = help.find(option, at + 1)) {
        // The test for position 0 comes first so that help[at - 1] is not read before the text.
        // The cast matters because std::isalnum is undefined for negative char values, which
        // non-ASCII help text can produce.
        const std::size_t end = at + option.size();
        const bool starts = at == 0 || help[at - 1] == ' ' || help[at - 1] == ',' ||
                            help[at - 1] == '\n' || help[at - 1] == '\t';
        const bool ends =
            end == help.size() ||
            !(std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-');
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

std::optional<ClineProvider> read_cline_provider(const std::string& home) {
    std::ifstream in(home + "/.cline/data/settings/providers.json", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 1024 * 1024)
        return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value, which is not an object,
    // so it leaves through the same check as a valid file of the wrong shape.
    const Json settings = Json::parse(text, nullptr, false);
    if (!settings.is_object())
        return std::nullopt;
    auto last = settings.find("lastUsedProvider");
    if (last == settings.end() || !last->is_string())
        return std::nullopt;
    const std::string id = last->get<std::string>();
    // Cline's own sign-ins, which it restores by itself.
    if (id.empty() || id == "cline" || id == "cline-pass" || id == "openai-codex")
        return std::nullopt;
    const Json::json_pointer key_at("/providers/" + id + "/settings/apiKey");
    if (id.find_first_of("/~") != std::string::npos || !settings.contains(key_at) ||
        !settings.at(key_at).is_string())
        return std::nullopt;
    std::string key = settings.at(key_at).get<std::string>();
    if (key.empty())
        return std::nullopt;
    return ClineProvider{id, std::move(key)};
}

PiOptions pi_options_from_help(std::string_view help) {
    PiOptions options;
    // Falls to false in one case: the help has "--session" but lacks "--session-id". Empty help
    // offers neither, so both fields stay true.
    options.session_id = offers_option(help, "--session-id") || !offers_option(help, "--session");
    options.exclude_tools =
        offers_option(help, "--exclude-tools") || !offers_option(help, "--tools");
    return options;
}

bool omp_offers_always_ask(std::string_view help) {
    return offers_option(help, "--approval-mode") &&
           help.find("always-ask") != std::string_view::npos;
}

Result<RunContext> RunContext::from_process(LoginShellEnv& login_env) {
    auto temp_dir = private_temp_dir();
    if (!temp_dir)
        return make_error(temp_dir.error());
    RunContext context;
    context.temp_dir = std::move(temp_dir.value());
    // Derived from the folder, so temp_dir has to be filled in first.
    context.groups_record = run_groups_record(context.temp_dir);
    context.login_env = login_env.get();
    auto home = process_env("HOME");
    if (home && !home->empty())
        context.home = std::move(home);
    // A PATH that is not valid UTF-8 is dropped whole, leaving desktop_path empty.
    auto path = process_env("PATH");
    if (path && utf8::is_valid(*path))
        context.desktop_path = std::move(path);
    // Needs login_env and home already set, since both feed the choice of Codex's folder.
    auto login_codex = context.login_env.find("CODEX_HOME");
    context.codex_home = choose_codex_home(login_codex == context.login_env.end()
                                               ? std::nullopt
                                               : std::optional<std::string>(login_codex->second),
                                           process_env("CODEX_HOME"), context.home);
    return context;
}

} // namespace corvantile
