/*
 * Runs the program's git wrappers against real repositories and checks that hooks, transports and
 * variables planted around them do not take effect. The fixture makes a temporary HOME, builds the
 * repositories there with plain git and puts the environment back afterwards. Several tests check
 * a trap twice: the wrapper must leave a marker file absent, then plain git with the same setup
 * must create it, which shows that the trap works. That order matters, since a marker left by
 * plain git would spoil the wrapper's check. The credential test also needs a loopback HTTP
 * server, which runs on its own thread.
 */
#include "agent_programs/git_runner.hpp"

#include "base/run_with_timeout.hpp"
#include "test_support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;

// Real repositories in a temporary folder. HOME points into it, so neither the user's git
// settings nor ours leak in or out.
class GitRunner : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string rather
        // than a literal.
        std::string pattern = ::testing::TempDir() + "cv-git-XXXXXX";
        m_root = ::mkdtemp(pattern.data());
        // Git reports folders with symbolic links resolved, and a test compares --show-toplevel
        // with a path built from m_root, so the links are resolved here first. With a null second
        // argument realpath allocates the result, which is why it is freed after the copy.
        char* real = ::realpath(m_root.c_str(), nullptr);
        m_root = real;
        std::free(real);
        ::mkdir((m_root + "/home").c_str(), 0700);
        set_env("HOME", m_root + "/home");
        // Git also reads its configuration from this folder when the variable is set; without it,
        // git looks in .config under the new HOME.
        set_env("XDG_CONFIG_HOME", std::nullopt);
        // Git can ask for a password through this helper instead of the terminal, which would
        // change the outcome of the credential test.
        set_env("SSH_ASKPASS", std::nullopt);
        // A proxy from the tester's environment could take the request meant for the loopback
        // server.
        for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            set_env(proxy, std::nullopt);
    }

    void TearDown() override {
        // Popped by hand, because the vector's own destructor promises no order.
        while (!m_env.empty())
            m_env.pop_back(); // the latest first, so the oldest value is the one left
        // With an error code remove_all reports a failed clean-up here instead of throwing, so it
        // cannot fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    void set_env(const char* name, std::optional<std::string> value) {
        m_env.push_back(std::make_unique<test_support::ScopedEnv>(name, std::move(value)));
    }

    // Plain git, as a user would run it: no hardening.
    ChildOutput plain_git(const std::string& dir, const std::vector<std::string>& args) {
        // The new HOME holds no git identity and a commit needs one, so it is passed with each
        // call. These options belong to git itself and must come before the subcommand in args.
        ChildCommand command("git");
        command.args({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-C", dir})
            .args(args);
        auto output = run_with_timeout(command, 20s);
        EXPECT_TRUE(output);
        // A git that could not be run at all is recorded as a failure above, and the caller gets
        // an empty output. A git that ran and failed is not a failure here; ok() checks for that.
        return output.value_or(ChildOutput{});
    }

    // ASSERT_TRUE needs a function returning void and leaves only this one: after a failure the
    // calling test still goes on.
    void ok(const std::string& dir, const std::vector<std::string>& args) {
        auto output = plain_git(dir, args);
        ASSERT_TRUE(output.status.success()) << output.stderr_bytes;
    }

    std::string make_repo(const std::string& name) {
        std::string dir = m_root + "/" + name;
        ::mkdir(dir.c_str(), 0755);
        // The branch is named here so that tests can rely on "main" whatever git's default is.
        ok(dir, {"init", "-q", "-b", "main"});
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before git adds it.
        std::ofstream(dir + "/README") << "hello\n";
        ok(dir, {"add", "README"});
        ok(dir, {"commit", "-q", "-m", "first"});
        return dir;
    }

    std::string script(const std::string& name, const std::string& body) {
        std::string path = m_root + "/" + name;
        // The stream must be closed before the script is run: Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

    std::string m_root;
    std::vector<std::unique_ptr<test_support::ScopedEnv>> m_env;
};

TEST_F(GitRunner, RunsNoHook) {
    // The repository's own hook folder and a hooks path set in its configuration.
    struct Case {
        const char* name;
        bool configured_path;
    } cases[] = {{"hooks in .git/hooks", false}, {"core.hooksPath in the repository", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string repo = make_repo(c.configured_path ? "configured" : "default");
        std::string marker = repo + ".hook-ran";
        // The second folder lies outside .git, so git can find its hook only through
        // core.hooksPath.
        std::string hooks = c.configured_path ? repo + "/my-hooks" : repo + "/.git/hooks";
        ::mkdir(hooks.c_str(), 0755);
        std::ofstream(hooks + "/post-checkout") << "#!/bin/sh\ntouch '" << marker << "'\n";
        ::chmod((hooks + "/post-checkout").c_str(), 0755);
        if (c.configured_path)
            ok(repo, {"config", "core.hooksPath", hooks});

        auto made = git_command(
            repo, {"worktree", "add", "--force", "-B", "run/one", repo + "-wt", "HEAD"}, 30s);
        ASSERT_TRUE(made) << made.error();
        // The checked-out file shows that the step which fires post-checkout took place, so a
        // missing marker is not due to a command that did nothing.
        EXPECT_TRUE(exists(repo + "-wt/README"));
        EXPECT_FALSE(exists(marker));

        // The hook is a real one: plain git runs it.
        ok(repo, {"worktree", "add", "--force", "-B", "run/two", repo + "-wt2", "HEAD"});
        EXPECT_TRUE(exists(marker));
    }
}

TEST_F(GitRunner, RunsNoFileSystemMonitor) {
    std::string repo = make_repo("repo");
    std::string marker = m_root + "/monitor-ran";
    // Git runs the program named by this setting to ask which files changed, and status is a
    // command that asks.
    ok(repo, {"config", "core.fsmonitor", script("monitor", "touch '" + marker + "'")});

    // An empty answer means success on an unchanged tree; a failed run would give nullopt, which
    // does not equal "".
    EXPECT_EQ(run_git(repo, {"status", "--porcelain"}, 10s), "");
    EXPECT_FALSE(exists(marker));

    plain_git(repo, {"status", "--porcelain"});
    EXPECT_TRUE(exists(marker));
}

TEST_F(GitRunner, RefusesTheExtTransport) {
    std::string repo = make_repo("repo");
    std::string marker = m_root + "/ext-ran";
    // Git refuses this transport by default. Without the setting plain git would refuse it too,
    // and the check at the end would prove nothing.
    ok(repo, {"config", "protocol.ext.allow", "always"});
    // In an ext address "% " is a space inside one argument, so sh receives -c and then "touch
    // <marker>" as a single word. A bare space would split the two.
    ok(repo, {"remote", "add", "origin", "ext::sh -c touch% " + marker});

    auto fetched = git_command(repo, {"fetch", "origin", "--prune"}, 30s);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().find("transport 'ext' not allowed"), std::string::npos)
        << fetched.error();
    EXPECT_FALSE(exists(marker));

    // The fetch cannot succeed, since touch does not speak git's protocol. Only the marker counts,
    // hence plain_git and not ok().
    plain_git(repo, {"fetch", "origin"});
    EXPECT_TRUE(exists(marker));
}

TEST_F(GitRunner, IgnoresTheDesktopsGitVariables) {
    std::string repo = make_repo("repo");
    std::string other = make_repo("other");
    // A second commit makes the two histories differ: a log read from the wrong repository would
    // start with "second".
    ok(other, {"commit", "-q", "--allow-empty", "-m", "second"});
    set_env("GIT_DIR", other + "/.git");
    set_env("GIT_WORK_TREE", other);

    EXPECT_EQ(run_git(repo, {"rev-parse", "--show-toplevel"}, 5s), repo);
    EXPECT_EQ(run_git(repo, {"log", "--format=%s"}, 5s), "first");
}

TEST_F(GitRunner, AnswersTrimmedOutputOrTheErrorSummary) {
    std::string repo = make_repo("repo");
    EXPECT_EQ(run_git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}, 5s), "main");
    EXPECT_EQ(run_git(repo, {"rev-parse", "--is-inside-work-tree"}, 5s), "true");

    // %x1f puts a separator byte between hash and subject, so spaces in a subject do no harm. With
    // one commit the output is a single line that can be parsed whole.
    auto log = run_git(repo, {"log", "--format=%H%x1f%s", "-n", "20"}, 10s);
    ASSERT_TRUE(log);
    auto entry = parse_log_line(*log);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sha, run_git(repo, {"rev-parse", "HEAD"}, 5s));
    EXPECT_EQ(entry->subject, "first");

    ::mkdir((m_root + "/plain").c_str(), 0755);
    auto outside = git_command(m_root + "/plain", {"status", "--porcelain"}, 10s);
    ASSERT_FALSE(outside);
    // Searching backwards from position 0 can match only at the very start, so this checks for a
    // prefix.
    EXPECT_EQ(outside.error().rfind("fatal: not a git repository", 0), 0u) << outside.error();
    EXPECT_EQ(run_git(m_root + "/plain", {"status", "--porcelain"}, 10s), std::nullopt);

    // Quiet failures and a folder that is not there have nothing to say.
    auto quiet = git_command(repo, {"rev-parse", "--verify", "--quiet", "origin/none"}, 5s);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), "");
    auto empty_dir = git_command("", {"status"}, 5s);
    ASSERT_FALSE(empty_dir);
    EXPECT_EQ(empty_dir.error(), "");
    // A branch name with a NUL inside never reaches git cut short as "main".
    auto cut = git_command(repo, {"rev-parse", "--verify", std::string("main\0--evil", 11)}, 5s);
    // The length 11 is 4 + 1 + 6 characters. Without it the string would end at the NUL, and
    // "main" is a branch that exists.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "");
}

TEST_F(GitRunner, GitIsFoundThroughTheLoginShellPath) {
    std::string repo = make_repo("repo");
    std::string empty_bin = m_root + "/empty-bin";
    ::mkdir(empty_bin.c_str(), 0755);
    // The callback changes the command before it is run; a PATH with only an empty folder leaves
    // no git to find.
    const Git login_git{[&](ChildCommand& command) { command.set_env("PATH", empty_bin); }};
    auto missing = login_git.command(repo, {"--version"}, 5s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "");
    EXPECT_TRUE(run_git(repo, {"--version"}, 5s));
}

// An HTTP server on loopback that answers every request with "401 Unauthorized".
class AskingServer {
public:
    AskingServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 8);
        // The port was left at 0, so the system picked a free one at bind; it is read back here
        // for the tests' address.
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // Started last, when the socket already listens and the port is known.
        m_thread = std::thread([this] { serve(); });
    }
    ~AskingServer() {
        // The order counts: the flag ends the loop, join waits for it, and only then is the socket
        // closed, so the thread never polls a closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    int port() const { return m_port; }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            // The wait ends after 50 ms without a client, so that the stop flag is looked at
            // again.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[4096];
            // A request may arrive in pieces; the blank line marks the end of its headers.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // The Basic challenge is what makes git want a user name. Closing after each answer
            // fits a loop that reads one request per connection.
            const std::string answer = "HTTP/1.1 401 Unauthorized\r\n"
                                       "WWW-Authenticate: Basic realm=\"test\"\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(GitRunner, ACredentialPromptFailsAtOnce) {
    std::string repo = make_repo("repo");
    AskingServer server;
    ok(repo, {"remote", "add", "origin",
              "http://127.0.0.1:" + std::to_string(server.port()) + "/repo.git"});
    // A prompt would wait until the time-out, whose failure reads otherwise.
    auto fetched = git_command(repo, {"fetch", "origin", "--prune"}, 20s);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().find("terminal prompts disabled"), std::string::npos)
        << fetched.error();
}

} // namespace
} // namespace corvantile
