// Runs and follow-up messages sent from another device, end to end: orders signed with the
// tests' key, the real remote-access state in a data folder, real shared folders and a real git
// worktree, the launcher starting the fake agent programs, and the page's commands.
#include "agent_runs/user_messages.hpp"
#include "integration/agent_runs/run_fixture.hpp"
#include "remote_access/remote_orders.hpp"
#include "test_support/fake_power_inhibitor.hpp"
#include "test_support/order_signer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvantile {
namespace {

using namespace run_fixture;
using test_support::order_payload;
using test_support::OrderSigner;

// One call of the launcher's post hook. The defaulted equality lets a test compare the whole list
// at once, so an extra or missing post fails as surely as a wrong one.
struct Post {
    std::string title;
    std::string body;
    bool operator==(const Post&) const = default;
};

// A launch whose runs are checked by remote access, switched on, sharing `shared`.
class RemoteLaunch {
public:
    // Runs after all members are built, so `launch.root` already exists. The folders are created
    // before `canonical`, which throws on a path that does not exist.
    RemoteLaunch() {
        remote.load(data.path());
        shared = launch.root.path() + "/shared";
        std::filesystem::create_directories(shared + "/project");
        shared = std::filesystem::canonical(shared).string();
        // order() calls make_folder on the same string to fill "fid", so `shared` has to be in its
        // final canonical form before it is recorded here.
        remote.persisted.with([&](Persisted& record) {
            record.on = true;
            record.folders = {make_folder(shared)};
        });
        // Read only after load(), because each order is made out to this id.
        device_id = remote.persisted.with([](const Persisted& record) { return record.device_id; });
    }

    // Returns the payload unsigned, so a test can still change a field before signing. "ps" is the
    // hash of the text the order covers, here "say hi".
    Json order(std::string_view k, std::string_view kind, std::string_view nonce) const {
        Json payload = order_payload(k, kId, device_id, now_millis(), nonce);
        payload["ps"] = sha256_hex("say hi");
        payload["kind"] = kind;
        payload["fid"] = make_folder(shared).id;
        return payload;
    }
    // Swaps in the hash of `text` before signing, which ties the order to that one message: an
    // order made for "other" does not let "more" through.
    std::string say(std::string_view text, std::string_view nonce) const {
        Json payload = order("say", "chat", nonce);
        payload["ps"] = sha256_hex(text);
        return signer.sign(payload);
    }

    // Returns a copy made under the lock, so a test compares a snapshot even if the hook adds a
    // post meanwhile.
    std::vector<Post> posts() {
        std::lock_guard lock(m_mutex);
        return m_posts;
    }
    std::vector<std::string> remote_log() {
        std::lock_guard lock(m_mutex);
        return m_remote_log;
    }

    OrderSigner signer;
    TempDir data;
    test_support::FakePowerInhibitor power;
    RemoteAccessState remote{[this](std::string_view line) {
                                 std::lock_guard lock(m_mutex);
                                 m_remote_log.emplace_back(line);
                             },
                             power};
    // Members are built in declaration order: this needs `remote` and `signer` before it, and the
    // lambda given to `launch` below uses it in turn.
    RemoteOrders orders{remote, signer.key()};
    // All the checks come from the one `orders` object, so run orders and message orders are
    // judged against the same remote-access state. The post hook only records what it is given.
    Launch launch{{"claude"}, nullptr, [this](LauncherTools& tools) {
                      const RemoteRunChecks checks = remote_run_checks(orders);
                      tools.accept_remote = checks.accept_run;
                      tools.accept_remote_message = checks.accept_message;
                      tools.shared_folder = checks.shared_folder;
                      tools.post = [this](const std::string& title, const std::string& body) {
                          std::lock_guard lock(m_mutex);
                          m_posts.push_back({title, body});
                      };
                  }};
    std::string shared;
    std::string device_id;

private:
    // Guards both lists below, which the callbacks fill and the getters copy.
    std::mutex m_mutex;
    std::vector<Post> m_posts;
    std::vector<std::string> m_remote_log;
};

// Without an order the "order" key is left out altogether, not sent as null or empty text.
Json message(const std::string& text, std::optional<std::string> order = std::nullopt) {
    Json args{{"sessionId", kId}, {"text", text}};
    if (order)
        args["order"] = *order;
    return args;
}

// Waits for the exit event, so a caller may go on to reuse the session id. A failed ASSERT leaves
// only this helper, not the test that called it.
void end_run(Launch& launch, RecordingChannel& channel) {
    ASSERT_TRUE(launch.call("end_claude_input", Json{{"sessionId", kId}}));
    EXPECT_TRUE(channel.wait_for_text(R"("kind":"exit")"));
}

TEST(RemoteRuns, AChatRunInASharedFolderStartsAndEachMessageNeedsItsOwnSayOrder) {
    RemoteLaunch remote;
    Json request = remote.launch.request("claude");
    request["repoPath"] = remote.shared; // shared, never validated as a repository
    request["remoteOrder"] = remote.signer.sign(remote.order("run", "chat", "run-1"));
    auto channel = std::make_shared<RecordingChannel>();
    auto started = remote.launch.start(request, channel);
    ASSERT_TRUE(started) << started.error();
    // The barrier before the posts and the log are read: by then the run has started and produced
    // output.
    ASSERT_TRUE(channel->wait_for_text("say hi"));
    EXPECT_EQ(remote.posts(), (std::vector<Post>{{"Started from Pixel", "Fix the build"}}));
    EXPECT_EQ(remote.remote_log(),
              (std::vector<std::string>{"remote access: off",
                                        "remote access: run " + kId + " accepted"}));

    const std::string run_order = request["remoteOrder"];
    // The run order in the second row was already used to start the run, yet the refusal names its
    // purpose: that check is reported ahead of the one for reuse. The third row is a proper say
    // order whose hash is of "other", not "more".
    const struct {
        Json args;
        std::string refusal;
    } refused[] = {
        {message("more"), "a message into a run sent from another device needs its order"},
        {message("more", run_order), "the order is for something else"},
        {message("more", remote.say("other", "say-1")), "the message is not the one that was sent"},
    };
    for (const auto& row : refused) {
        auto answer = remote.launch.call("send_user_message", row.args);
        ASSERT_FALSE(answer) << row.refusal;
        EXPECT_EQ(answer.error(), row.refusal);
    }
    // Kept in a variable because the very same signed text is sent twice, first to be accepted and
    // then to be refused.
    const std::string say = remote.say("more", "say-2");
    auto sent = remote.launch.call("send_user_message", message("more", say));
    ASSERT_TRUE(sent) << sent.error();
    // Builds the expected event with the program's own functions, so the message must show up in
    // exactly the form a run line has.
    EXPECT_TRUE(channel->wait_for_text(
        run_event_json(RunLineEvent{to_compact(stream_json_user_message("more"))})));
    auto again = remote.launch.call("send_user_message", message("more", say));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the order has already been used");
    end_run(remote.launch, *channel);

    // The run has ended and its session id is free: its order stays used.
    auto reused = remote.launch.start(request, std::make_shared<RecordingChannel>());
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error(), "the order has already been used");
}

// Goes through the shell with `args` as written, so callers quote their own paths. Git's output is
// discarded; a failure shows the command instead.
void git(const std::string& folder, const std::string& args) {
    const std::string command = "git -C '" + folder + "' " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(RemoteRuns, ATaskRunInAWorktreeOfASharedRepositoryStarts) {
    RemoteLaunch remote;
    const std::string repo = remote.shared + "/project";
    git(repo, "init -q -b main");
    // A branch for a worktree needs a commit to start from. The identity is given on the command
    // line, so the test does not depend on the machine's git settings.
    git(repo, "-c user.name=t -c user.email=t@t.invalid commit -q --allow-empty -m start");
    // Lies beside the shared folder, not inside it, so only the mapping to its repository,
    // recorded below, links it to what is shared.
    const std::string worktree = remote.launch.root.path() + "/worktree";
    git(repo, "worktree add -q -b run-1 '" + worktree + "'");
    const std::string canonical_worktree = std::filesystem::canonical(worktree).string();
    // As the worktree command leaves them: the worktree validated and mapped to its repository.
    remote.launch.state.validated_dirs.with(
        [&](PathSet& dirs) { path_set_insert(dirs, canonical_worktree); });
    remote.launch.state.worktree_repos.with(
        [&](PathMap<std::string>& repos) { repos.set(canonical_worktree, repo); });

    Json request = remote.launch.request("claude");
    Json payload = remote.order("run", "task", "task-1");
    // With no sender name the post's title falls back to "another device". It is emptied before
    // signing, since the signature has to cover the final payload.
    payload["from"] = "";
    request["remoteOrder"] = remote.signer.sign(payload);

    // First in the repository itself, which is not a worktree: refused, and nothing is used.
    request["repoPath"] = remote.shared; // the shared folder, not a worktree either
    auto direct = remote.launch.start(request, std::make_shared<RecordingChannel>());
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "a task run sent to this computer must work in a worktree");

    // Only the folder changes; the same signed order now starts the run, which shows that the
    // refusal did not use it up. The path goes in as created, while the entries above hold its
    // canonical form.
    request["repoPath"] = worktree;
    auto channel = std::make_shared<RecordingChannel>();
    auto started = remote.launch.start(request, channel);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(channel->wait_for_text("say hi"));
    EXPECT_EQ(remote.posts(),
              (std::vector<Post>{{"Started from another device", "Fix the build"}}));
    end_run(remote.launch, *channel);
}

// A folder inside a shared folder is not the shared folder: the workspace check's own
// sentence, and the order is never looked at.
TEST(RemoteRuns, ASubfolderOfASharedFolderIsNotARunFolder) {
    RemoteLaunch remote;
    Json request = remote.launch.request("claude");
    // The constructor created this folder, so the refusal is not about a missing path.
    request["repoPath"] = remote.shared + "/project";
    // A fresh order carrying the id of the shared folder itself, so nothing but the subfolder
    // differs from the chat run that starts.
    request["remoteOrder"] = remote.signer.sign(remote.order("run", "chat", "run-2"));
    auto refused = remote.launch.start(request, std::make_shared<RecordingChannel>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "directory has not been validated as this workspace's repo");
    // Compares the whole log: neither an accepted run nor any other line has followed the first.
    EXPECT_EQ(remote.remote_log(), std::vector<std::string>{"remote access: off"});
}

} // namespace
} // namespace corvantile
