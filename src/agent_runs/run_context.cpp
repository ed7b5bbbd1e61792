#include "agent_runs/run_context.hpp"

#include "agent_programs/codex_folder.hpp"
#include "agent_runs/stale_run_files.hpp"
#include "base/log.hpp"
#include "base/private_temp_dir.hpp"
#include "base/utf8.hpp"

namespace corvantile {

Result<RunContext> RunContext::from_process() {
    auto temp_dir = private_temp_dir();
    if (!temp_dir)
        return make_error(temp_dir.error());
    RunContext context;
    context.temp_dir = std::move(temp_dir.value());
    context.groups_record = run_groups_record(context.temp_dir);
    context.login_env = login_shell_env();
    auto home = process_env("HOME");
    if (home && !home->empty())
        context.home = std::move(home);
    auto path = process_env("PATH");
    if (path && utf8::is_valid(*path))
        context.desktop_path = std::move(path);
    auto login_codex = context.login_env.find("CODEX_HOME");
    context.codex_home = choose_codex_home(login_codex == context.login_env.end()
                                               ? std::nullopt
                                               : std::optional<std::string>(login_codex->second),
                                           process_env("CODEX_HOME"), context.home);
    return context;
}

} // namespace corvantile
