// The answers of the page commands as the page receives them: posted through the bridge to
// the dispatcher that the application's own registrations fill, answered by the real bodies,
// and written as the page bridge writes them. Records keep their declared member order; a
// test that parses the answer first could never see the order.
#include "agent_runs/agent_runs.hpp"
#include "agent_runs/agent_runs_commands.hpp"
#include "claude_accounts/account_index.hpp"
#include "config/context.hpp"
#include "remote_access/remote_access_commands.hpp"
#include "shell/bridge.hpp"
#include "test_support/fake_autostart.hpp"
#include "test_support/fake_computer_name.hpp"
#include "test_support/fake_power_inhibitor.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kOrigin = "https://app.example.com";

// The page's answer as text: the value as the page bridge writes it for the page script,
// which parses it into an object whose members keep that order; or the error sentence.
using PageText = Result<std::string>;

// One launch's commands over a home of the test's own: the local agent's (workspaces, runs,
// Claude accounts) and remote access, registered as the application registers them, behind
// the bridge with its key and capability table.
struct Launch {
    Launch() {
        fs::create_directories(home.path() + "/data");
        fs::create_directories(home.path() + "/shared");
        remote.load(data_folder());
        remote.persisted.with([&](Persisted& p) {
            p.device_id = "5f0c2a4e-9b1d-4c3e-8f7a-2d6b1e0a9c47";
            p.folders.push_back(make_folder(home.path() + "/shared"));
        });
        register_agent_runs_commands(dispatcher, runs, dialogs, runs.login_shell());
        register_remote_access_commands(dispatcher, remote,
                                        {names, autostart, dialogs, "/opt/corvantile/corvantile"});
    }

    std::string data_folder() const { return home.path() + "/data/com.corvantile.desktop"; }

    PageText post(const std::string& command, const Json& args) {
        const Json envelope = {{"key", "k3y"},
                               {"url", std::string(kOrigin) + "/"},
                               {"cmd", command},
                               {"args", to_compact(args)}};
        auto answer = std::make_shared<std::promise<PageText>>();
        auto future = answer->get_future();
        bridge.handle_posted(to_compact(envelope), "main", {},
                             [answer](Result<OrderedJson> result) {
                                 answer->set_value(result ? PageText(to_compact(*result))
                                                          : PageText(make_error(result.error())));
                             });
        if (future.wait_for(60s) != std::future_status::ready)
            return make_error("<no answer>");
        return future.get();
    }

    test_support::HomeTempDir home;
    // The application's folders follow HOME and XDG_DATA_HOME; set before anything reads them
    // and put back after every answer is in.
    test_support::ScopedEnv home_env{"HOME", home.path()};
    test_support::ScopedEnv data_env{"XDG_DATA_HOME", home.path() + "/data"};
    DialogWaiter dialogs;
    test_support::FakeComputerName names{"Ada's desk"};
    test_support::FakeAutostart autostart;
    test_support::FakePowerInhibitor power;
    RemoteAccessState remote{[](std::string_view) {}, power};
    LocalAgentRuns runs{std::make_shared<LoginShellEnv>(LoginShellSettings::from_process())};
    Dispatcher dispatcher{spawn_pooled, [](std::string_view) {}};
    CapabilityTable table = CapabilityTable::build(kOrigin);
    BridgeCore bridge{"k3y", &table, &dispatcher};
};

TEST(AnswerOrder, RecordsReachThePageInTheirDeclaredMemberOrder) {
    Launch launch;
    const std::string home = launch.home.path();
    ASSERT_EQ(app_data_folder(), launch.data_folder());
    // A linked account, as an earlier add left it.
    fs::create_directories(home + "/.claude-accounts/0123456789ab");
    ASSERT_TRUE(write_claude_accounts(launch.data_folder() + "/claude-accounts.json",
                                      {{"0123456789ab", "Work",
                                        home + "/.claude-accounts/"
                                               "0123456789ab"}}));
    const std::string shared = home + "/shared";
    const Folder folder = make_folder(shared);
    const std::string app = launch.data_folder() + "/local-apps/order";

    struct Case {
        const char* command;
        Json args;
        std::string text;
    };
    const Case cases[] = {
        // ClaudeAccount: id, name, default.
        {"claude_accounts", Json::object(),
         R"([{"id":"default","name":"Main","default":true},)"
         R"({"id":"0123456789ab","name":"Work","default":false}])"},
        // RepoCheck: ok, originUrl, matchesExpected, currentBranch, dirty, error, root,
        // anyFolder.
        {"validate_repo",
         {{"path", home + "/missing"}, {"expectedRepo", ""}},
         R"({"ok":false,"originUrl":null,"matchesExpected":false,"currentBranch":null,)"
         R"("dirty":false,"error":"that folder does not exist","root":null,"anyFolder":true})"},
        // RunBranch: ok, branch, resumed, baseSha, worktreePath, error.
        {"prepare_run_branch",
         {{"path", shared}, {"branch", "run/1"}, {"defaultBranch", "main"}},
         R"({"ok":false,"branch":null,"resumed":false,"baseSha":null,"worktreePath":null,)"
         R"("error":"directory has not been validated as this workspace's repo"})"},
        // A text answer: the prepared folder.
        {"prepare_app_dir",
         {{"label", "order"}, {"files", {{{"path", "index.html"}, {"content", "<p>hi</p>"}}}}},
         to_compact(Json(app))},
        // The read-back record: files (each path, content), then truncated.
        {"read_app_dir",
         {{"path", app}},
         R"({"files":[{"path":"index.html","content":"<p>hi</p>"}],"truncated":false})"},
        // GitRunReport: headSha, commits, dirty, aheadOfOrigin (an app folder is no checkout:
        // git tells nothing).
        {"git_run_report",
         {{"path", app}, {"branch", "main"}},
         R"({"headSha":null,"commits":[],"dirty":true,"aheadOfOrigin":true})"},
        // RemoteDevice: deviceId, computerName, platform, on, keepAwake, openAtLogin, folders
        // (each id, path, label).
        {"remote_access_state", Json::object(),
         R"({"deviceId":"5f0c2a4e-9b1d-4c3e-8f7a-2d6b1e0a9c47","computerName":"Ada's desk",)"
         R"("platform":"linux","on":false,"keepAwake":false,"openAtLogin":false,"folders":[)" +
             to_compact(
                 OrderedJson{{"id", folder.id}, {"path", folder.path}, {"label", folder.label}}) +
             "]}"},
        {"set_remote_access",
         {{"input", {{"on", false}}}},
         R"({"deviceId":"5f0c2a4e-9b1d-4c3e-8f7a-2d6b1e0a9c47","computerName":"Ada's desk",)"
         R"("platform":"linux","on":false,"keepAwake":false,"openAtLogin":false,"folders":[)" +
             to_compact(
                 OrderedJson{{"id", folder.id}, {"path", folder.path}, {"label", folder.label}}) +
             "]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const PageText text = launch.post(c.command, c.args);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.text);
    }
}

} // namespace
} // namespace corvantile
