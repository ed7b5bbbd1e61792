/*
 * Drives the adding, listing, usage and removal of accounts against a shell script that plays the
 * `claude` program, inside a fixture home folder. Variables set in a small wrapper script choose
 * how that program behaves, and the code under test gets its folders, program lookup and log
 * through callbacks. A test that must act during a login runs the add on another thread, waits for
 * the link on a recording channel, passes a code or cancels, and then takes the add's answer.
 * Outcomes are read from the returned sentence, the index file, the account folders, the log and
 * the records under record/.
 */
#include "claude_accounts/account_index.hpp"
#include "claude_accounts/account_login.hpp"
#include "claude_accounts/account_removal.hpp"
#include "claude_accounts/account_usage.hpp"
#include "claude_accounts/claude_accounts.hpp"
#include "test_support/fake_dialogs.hpp"
#include "test_support/fake_main_thread.hpp"
#include "test_support/fixture_home.hpp"
#include "test_support/ignore_sigpipe.hpp"
#include "test_support/log_lines.hpp"
#include "test_support/odd_files.hpp"
#include "test_support/recording_channel.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvantile {
namespace {

// The sentences as the page reads them, written out: a changed wording must fail here.
const std::string kAccountGone =
    "That Claude account is no longer on this computer. Pick another account.";
const std::string kNoClaude = "Claude Code is not installed on this computer.";

using namespace std::chrono_literals;
using test_support::FixtureHome;
using test_support::LogLines;
using test_support::read_file;
using test_support::RecordingChannel;
namespace fs = std::filesystem;

// Compared as exact text, so the order of the keys counts as well as their values.
const std::string kUrlMessage =
    R"({"kind":"url","url":"https://claude.ai/oauth/authorize?code=true&client_id=fake&state=abc"})";

// Mode bits of the path itself, links not followed. A path that cannot be read gives 0, as st
// starts zeroed.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. A child that has
// ended but was not yet waited for still answers, so for a child false also means that it was
// collected. The pid must be above 0, since kill takes 0 for the caller's own process group.
bool process_alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

class ClaudeAccountsTest : public ::testing::Test {
protected:
    ClaudeAccountsTest() {
        // record/ takes what the fake notes about its calls, data/ holds the index, and work/ is
        // the folder the login runs in.
        home.folder("record");
        home.folder("data");
        home.folder("work");
        // The main account's shared items: a file, a folder and a dangling link; the rest
        // are missing.
        home.write(".claude/settings.json", "{}");
        home.write(".claude/agents/a.md", "agent");
        // A check that follows links would call this item missing, so it shows whether the linking
        // looks at the name itself.
        fs::create_symlink(home / "nowhere", home / ".claude/CLAUDE.md");
        // With no variables set, the fake's login prints its link and waits for a code.
        use_fake("");
    }

    ~ClaudeAccountsTest() override {
        // Some modes of the fake start a process that is meant to outlive the login, and tests
        // check that it does. Its pid is in this file, so it is ended here and does not stay
        // behind after the test.
        const std::string pid = read_file(home / "record/browser.pid");
        if (!pid.empty())
            ::kill(std::atoi(pid.c_str()), SIGKILL);
    }

    // The `claude` program: the fixture with these variables set before it.
    void use_fake(const std::string& variables) {
        // Rewriting the same path changes the behaviour from the program's next start, even for an
        // instance that has already cached the path. The variables go in unquoted, so one text can
        // set several, as in "FAKE_LOGIN=ok FAKE_STATUS=notjson". With exec the fake takes over
        // the wrapper's process, so its pid and streams are those of the child that was started.
        home.write("bin/claude",
                   "#!/bin/sh\nHOME='" + home.path() + "' FAKE_RECORD='" + home / "record" + "' " +
                       variables + " exec '" + test_support::fixture("claude/fake_claude.sh") +
                       "' \"$@\"\n",
                   0755);
    }

    // The callbacks hold `this` and look at the disk when they are called, not when the settings
    // are made. A test can therefore remove or replace bin/claude later and the next detection
    // sees it.
    ClaudeAccountsSettings settings() {
        ClaudeAccountsSettings s;
        s.home = [this] { return std::optional(home.path()); };
        s.data_folder = [this] { return std::optional(home / "data"); };
        s.detect_claude = [this]() -> std::optional<std::string> {
            // Counted before the look at the disk, so failed detections count too. The counter is
            // atomic because an add may run this on another thread.
            ++detections;
            if (!fs::exists(home / "bin/claude"))
                return std::nullopt;
            return home / "bin/claude";
        };
        s.login_env = [] { return EnvMap{}; };
        s.work_dir = [this] { return home / "work"; };
        s.log = log.sink();
        return s;
    }

    // Made on first use, so a test can prepare its files first, and then kept, so later calls meet
    // the same open login and the same cached program path. The creation takes no lock: when
    // start_add's thread makes the first call, the test waits for the channel's message before it
    // calls this itself.
    ClaudeAccounts& accounts() {
        if (!m_accounts)
            m_accounts = std::make_unique<ClaudeAccounts>(settings());
        return *m_accounts;
    }
    // Destroys the kept instance and puts a new one in its place. References from earlier
    // accounts() calls dangle afterwards, so call this before an add is started, not while one
    // runs.
    ClaudeAccounts& accounts_with(const std::function<void(ClaudeAccountsSettings&)>& change) {
        auto s = settings();
        change(s);
        m_accounts = std::make_unique<ClaudeAccounts>(std::move(s));
        return *m_accounts;
    }

    std::string root() const { return home / ".claude-accounts"; }
    std::string index_file() const { return home / "data/claude-accounts.json"; }

    // Account folders in the root.
    std::vector<std::string> folders() const {
        std::vector<std::string> out;
        // With an error code a missing root gives an empty list instead of an exception, which
        // lets tests say that nothing was made. The names come in no fixed order, so the tests
        // compare a list of one, the size or emptiness.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root(), ec))
            out.push_back(entry.path().filename().string());
        return out;
    }

    // A linked account written straight into the index, with its folder.
    void plant(const std::string& id, const std::string& name, bool with_folder = true) {
        // Appends without looking for the id, so planting the same id twice gives two entries.
        // Without with_folder the entry stays in the index but has no folder, unless one was there
        // already. A failed ASSERT leaves only this function, not the test that called it.
        auto entries = read_claude_accounts(index_file());
        entries.push_back({id, name, root() + "/" + id});
        ASSERT_TRUE(write_claude_accounts(index_file(), entries));
        if (with_folder)
            fs::create_directories(root() + "/" + id);
    }

    std::future<Result<OrderedJson>> start_add(const std::string& name,
                                               std::shared_ptr<RecordingChannel> channel) {
        // The add blocks until its login ends, hence the thread. The future must be kept: the
        // destructor of one made by std::async waits for the task, so dropping it would turn this
        // into a blocking call. The name and the channel are copied in, while the fixture is held
        // by pointer and has to outlive the future, as it does when the future is a local of the
        // test.
        return std::async(std::launch::async, [this, name, channel] {
            return claude_account_add(accounts(), name, channel);
        });
    }

    bool log_has(const std::string& line) const {
        auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    FixtureHome home;
    LogLines log;
    std::atomic<int> detections{0};

private:
    // Declared last, so it is destroyed first, while the home, the log and the counter that its
    // callbacks use still exist.
    std::unique_ptr<ClaudeAccounts> m_accounts;
};

TEST_F(ClaudeAccountsTest, AddWithACodeMakesAPrivateFolderLinksTheSharedItemsAndRecordsIt) {
    // The link reaches the page only once the login waits for a code: the code passed at once
    // finds it. (The limit only keeps a broken run from hanging.)
    accounts_with([](ClaudeAccountsSettings& s) { s.login_limit = 30s; });
    auto channel = std::make_shared<RecordingChannel>();
    // The name is cleaned before it is stored: outer blanks go, the tab and the space after it
    // become one space, and the bell character is dropped, which leaves "Work two".
    auto added = start_add("  Work\t two\a ", channel);
    ASSERT_TRUE(channel->wait_for_message());
    // The login is open: the code goes to it, trimmed.
    auto passed = claude_account_login_code(accounts(), " good-code#st.a_t~e\n");
    ASSERT_TRUE(passed) << passed.error();
    auto answer = added.get();
    ASSERT_TRUE(answer) << answer.error();

    // The id is made by the add and differs from run to run, so it is taken from the answer and
    // built into the texts expected below. It also names the account's folder.
    const std::string id = (*answer)["id"];
    EXPECT_EQ(to_compact(*answer), R"({"id":")" + id + R"(","name":"Work two","default":false})");
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The link was printed on both streams and reached the page once.
    EXPECT_EQ(channel->texts(), std::vector<std::string>{kUrlMessage});
    EXPECT_EQ(read_file(home / "record/code"), "good-code#st.a_t~e");

    const std::string dir = root() + "/" + id;
    EXPECT_EQ(mode_of(root()), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(fs::read_symlink(dir + "/settings.json"), home / ".claude/settings.json");
    EXPECT_EQ(fs::read_symlink(dir + "/agents"), home / ".claude/agents");
    // read_symlink goes one step only, so this shows a link to the main account's own name and not
    // to home/nowhere behind it.
    EXPECT_EQ(fs::read_symlink(dir + "/CLAUDE.md"), home / ".claude/CLAUDE.md");
    // An item the main account lacks gets no link. symlink_status looks at the name itself, so
    // even a link to nothing would be noticed here, where fs::exists would miss it.
    EXPECT_FALSE(fs::symlink_status(dir + "/hooks").type() != fs::file_type::not_found);

    EXPECT_EQ(read_claude_accounts(index_file()),
              (std::vector<StoredAccount>{{id, "Work two", dir}}));
    // The main account heads the list although the index holds no entry for it.
    EXPECT_EQ(to_compact(accounts().accounts_answer()),
              R"([{"id":"default","name":"Main","default":true},{"id":")" + id +
                  R"(","name":"Work two","default":false}])");
    EXPECT_EQ(accounts().account_dir(id).value(), dir);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"claude-accounts: login started for " + id,
                                                     "claude-accounts: added " + id}));

    // The login ran as the new account, in the private folder, with no token from elsewhere.
    const std::string call = read_file(home / "record/login.call");
    // The fake notes one key=value to a line. Searching up to the closing newline makes the whole
    // value count, so a longer argument list or a deeper path does not pass.
    EXPECT_NE(call.find("args=auth login --claudeai\n"), std::string::npos) << call;
    EXPECT_NE(call.find("cwd=" + home / "work" + "\n"), std::string::npos) << call;
    EXPECT_NE(call.find("CLAUDE_CONFIG_DIR=" + dir + "\n"), std::string::npos) << call;
    EXPECT_EQ(call.find("CLAUDE_CODE_OAUTH_TOKEN"), std::string::npos) << call;
}

struct FailureCase {
    // Variables for use_fake; the sentence below is the whole error expected from the add.
    std::string fake;
    std::string sentence;
};

class ClaudeAccountAddFailures : public ClaudeAccountsTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ClaudeAccountAddFailures, LeaveNoFolderAndTheSharedItemsInPlace) {
    use_fake(GetParam().fake);
    // An account that is already there shows that the clean-up takes the new folder alone and
    // leaves the index byte for byte as it was.
    plant("0123456789ab", "Kept");
    const std::string before = read_file(index_file());
    // There is no channel here, so the add also has to manage without anyone to send the link to.
    auto answer = claude_account_add(accounts(), "New", nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), GetParam().sentence);
    EXPECT_EQ(folders(), std::vector<std::string>{"0123456789ab"});
    EXPECT_EQ(read_file(index_file()), before);
    // The new account's folder held links to these items. A clean-up that followed links would
    // delete the main account's own files.
    EXPECT_EQ(read_file(home / ".claude/settings.json"), "{}");
    EXPECT_TRUE(fs::exists(home / ".claude/agents/a.md"));
    EXPECT_TRUE(fs::is_symlink(home / ".claude/CLAUDE.md"));
}

// The first case fails in the login itself. The second gets through the login and fails at the
// status check that follows it, so a login that ended well is not enough to keep an account.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeAccountAddFailures,
    ::testing::Values(
        // The last four kept lines: empty ones and one over 400 bytes are left out.
        FailureCase{"FAKE_LOGIN=fail",
                    "The login did not finish. Claude Code said: Opening the browser to sign in... "
                    "Error: the sign-in page could not be reached OAuth error: invalid_grant Try "
                    "again later."},
        FailureCase{"FAKE_LOGIN=ok FAKE_STATUS=notjson",
                    "Claude Code is not logged in on the new account."}));

TEST_F(ClaudeAccountsTest, CancelEndsTheLoginAtOnceAndSparesWhatItStarted) {
    // The login stays open and has started a process of its own, which inherits its output
    // streams.
    use_fake("FAKE_LOGIN=hang_grandchild");
    auto channel = std::make_shared<RecordingChannel>();
    auto added = start_add("Cancelled", channel);
    // The link's arrival proves that the first login is running, so the second add is certain to
    // meet it.
    ASSERT_TRUE(channel->wait_for_message());

    // A second add meanwhile is refused at once and leaves the open login alone.
    auto second = claude_account_add(accounts(), "Second", nullptr);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A login is already open. Finish it in your browser, or cancel it.");

    // Taken before the cancel and compared after the add has returned, so the cancel itself, the
    // end of the login and the clean-up all count towards the limit.
    const auto cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(claude_account_add_cancel(accounts()));
    auto answer = added.get();
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The login was cancelled.");
    // The "browser" still holds the login's output open: the readers did not wait for it.
    EXPECT_LT(took, 1000ms);
    EXPECT_TRUE(process_alive(std::atoi(read_file(home / "record/browser.pid").c_str())));
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(claude_account_login_code(accounts(), "abc").error(),
              "No login is waiting for a code.");
    auto lines = log.lines();
    // One line for the start and one for the failure: the second add, refused while the first was
    // open, logged nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" failed: The login was cancelled."), std::string::npos);
}

// The index cannot be written (a folder with something in it stands at its name, and another
// where an unreadable index is kept aside, so neither a rename nor an unlink gets past them,
// not even for root): the login succeeded, yet the account is not kept and its folder goes.
TEST_F(ClaudeAccountsTest, AnAccountThatCannotBeRecordedIsNotKept) {
    // Login and status check both succeed, so the write of the index is the step that fails.
    use_fake("FAKE_LOGIN=ok");
    home.write("data/claude-accounts.json/kept", "x");
    home.write("data/claude-accounts.json.bak/kept", "x");
    auto answer = claude_account_add(accounts(), "Unrecorded", nullptr);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Could not keep the account: ")) << answer.error();
    // The reason after the colon is not pinned down, only that there is one.
    EXPECT_GT(answer.error().size(), std::string("Could not keep the account: ").size());
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(read_file(home / ".claude/settings.json"), "{}");
}

// A login that no longer reads its input: the code cannot reach it, and the login stays open
// until it is cancelled.
TEST_F(ClaudeAccountsTest, ACodeTheLoginCannotReadIsASentence) {
    // The wrapper swaps its input for /dev/null before the fake takes over, which leaves the
    // login's input pipe without a reader. Writing to such a pipe fails with EPIPE, whose text is
    // the "Broken pipe" in the sentence below. The link is still printed, so the test can tell
    // when the login is open.
    home.write("bin/claude",
               "#!/bin/sh\nexec </dev/null\nHOME='" + home.path() + "' FAKE_RECORD='" +
                   home / "record" + "' FAKE_LOGIN=hang exec '" +
                   test_support::fixture("claude/fake_claude.sh") + "' \"$@\"\n",
               0755);
    auto channel = std::make_shared<RecordingChannel>();
    auto added = start_add("Deaf", channel);
    ASSERT_TRUE(channel->wait_for_message());
    const auto passed = claude_account_login_code(accounts(), "abc");
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error(), "Could not pass the code on: Broken pipe");
    ASSERT_TRUE(claude_account_add_cancel(accounts()));
    const auto answer = added.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The login was cancelled.");
    EXPECT_TRUE(folders().empty());
}

TEST_F(ClaudeAccountsTest, ALoginThatRunsTooLongIsKilledAndTimesOut) {
    use_fake("FAKE_LOGIN=hang");
    // The fake hangs for good in this mode, so only this limit lets the add return.
    accounts_with([](ClaudeAccountsSettings& s) { s.login_limit = 300ms; });
    auto answer = claude_account_add(accounts(), "Slow", nullptr);
    ASSERT_FALSE(answer);
    // What the login had printed follows the fixed part; its exact form is covered by the failure
    // cases above.
    EXPECT_TRUE(answer.error().starts_with("The login timed out. Try again. Claude Code said: "))
        << answer.error();
    EXPECT_TRUE(folders().empty());
}

// Something else in the process set SIGCHLD to be ignored (a library may, long after start-up):
// the kernel then collects every child as it ends, and asking after the login fails with
// ECHILD. The login finished on the page's code, yet nobody can tell how it ended.
TEST_F(ClaudeAccountsTest, ALoginWhoseStateCannotBeAskedStoppedAndLeavesNothing) {
    // The action for a signal belongs to the whole process, so it is put back in the destructor,
    // which also runs when an ASSERT leaves the test early.
    struct IgnoredSigchld {
        IgnoredSigchld() {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGCHLD, &ignore, &previous);
        }
        // On such an early return the add's future, declared later, is destroyed first and waits
        // for the add, so the old action comes back only once the login is over.
        ~IgnoredSigchld() { ::sigaction(SIGCHLD, &previous, nullptr); }
        struct sigaction previous {};
    } ignored;
    accounts_with([](ClaudeAccountsSettings& s) { s.login_limit = 30s; });
    plant("0123456789ab", "Kept");
    const std::string before = read_file(index_file());
    auto channel = std::make_shared<RecordingChannel>();
    auto added = start_add("Reaped", channel);
    ASSERT_TRUE(channel->wait_for_message());
    ASSERT_TRUE(claude_account_login_code(accounts(), "good-code#st.a_t~e"));
    const auto answer = added.get();
    ASSERT_FALSE(answer);
    // The login's last words follow, its two streams in the order they were read.
    EXPECT_TRUE(
        answer.error().starts_with("The login stopped: No child processes Claude Code said: "))
        << answer.error();
    // The login's own words claim success, yet the add fails: without an exit status they do not
    // count.
    EXPECT_NE(answer.error().find("Login successful."), std::string::npos) << answer.error();
    EXPECT_EQ(channel->texts(), std::vector<std::string>{kUrlMessage});

    // Nothing of the login is left: its process, its folder, its place in the slot.
    const std::string call = read_file(home / "record/login.call");
    // The newline in front keeps other keys that end in "pid" from matching. The five characters
    // of "\npid=" are skipped below, and atoi stops at the end of the line.
    const auto pid_at = call.find("\npid=");
    ASSERT_NE(pid_at, std::string::npos) << call;
    // With SIGCHLD ignored an ended child leaves no zombie, so a pid that still answered would be
    // a login that still runs.
    EXPECT_FALSE(process_alive(std::atoi(call.c_str() + pid_at + 5)));
    EXPECT_EQ(folders(), std::vector<std::string>{"0123456789ab"});
    EXPECT_EQ(read_file(index_file()), before);
    EXPECT_EQ(claude_account_login_code(accounts(), "abc").error(),
              "No login is waiting for a code.");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The log line stops at the reason: the login's last words go into the answer but not into the
    // log.
    EXPECT_TRUE(lines[1].ends_with(" failed: The login stopped: No child processes")) << lines[1];
}

TEST_F(ClaudeAccountsTest, ABrowserHoldingTheOutputDoesNotHoldTheAddAndSurvives) {
    // The login ends well here but leaves a process that holds its output open. An add that read
    // on to the end of file would wait for as long as that process lives.
    use_fake("FAKE_LOGIN=grandchild");
    auto answer = claude_account_add(accounts(), "Browser", nullptr);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(process_alive(std::atoi(read_file(home / "record/browser.pid").c_str())));
}

TEST_F(ClaudeAccountsTest, TwelveUsableAccountsAreTheLimit) {
    use_fake("FAKE_LOGIN=ok");
    // Each id is eleven zeros and one more digit: i = 10 gives 00000000000a with the name A10. All
    // have twelve characters, like the ids an add makes.
    for (int i = 0; i < 12; ++i)
        plant("00000000000" + std::string(1, "0123456789ab"[i]), "A" + std::to_string(i));
    auto refused = claude_account_add(accounts(), "Thirteenth", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "This computer has 12 Claude accounts already.");
    EXPECT_EQ(folders().size(), 12u);
    // The limit is checked before the program is looked for, so a refusal comes before any login
    // could start.
    EXPECT_EQ(detections.load(), 0);

    // One entry lost its folder: eleven are usable, and the add goes ahead.
    fs::remove(root() + "/000000000005");
    auto added = claude_account_add(accounts(), "Thirteenth", nullptr);
    ASSERT_TRUE(added) << added.error();
    // The entry without a folder is neither counted nor dropped: the index goes from 12 to 13
    // entries, while the usable ones go from 12 to 11 and back to 12.
    EXPECT_EQ(read_claude_accounts(index_file()).size(), 13u);
    EXPECT_EQ(accounts().list_accounts().size(), 12u);
}

TEST_F(ClaudeAccountsTest, AnIndexThatDoesNotReadIsKeptAsBakBeforeAnAddReplacesIt) {
    use_fake("FAKE_LOGIN=ok");
    plant("0123456789ab", "First");
    plant("0123456789ac", "Second");
    const std::string whole = read_file(index_file());
    // The first text is no longer valid JSON. The second is, but holds a name of the wrong type,
    // and that too makes the index count as unreadable and not as an empty list.
    const std::string spoilt_cases[] = {
        whole + "x", // one stray byte after the brace
        R"({"accounts":[{"id":"0123456789ab","name":null,"dir":"/x"}]})",
    };
    for (const std::string& spoilt : spoilt_cases) {
        home.write("data/claude-accounts.json", spoilt);
        // Makes sure of the premise: an index that could still be read would give the add no
        // reason to keep a copy.
        ASSERT_TRUE(read_claude_accounts(index_file()).empty());
        // The same name works in both rounds, because the next spoilt text has overwritten the
        // index that held it.
        auto added = claude_account_add(accounts(), "Third", nullptr);
        ASSERT_TRUE(added) << added.error();
        // The index the add could not read is kept whole; the new one holds the new account.
        EXPECT_EQ(read_file(index_file() + ".bak"), spoilt);
        const auto now = read_claude_accounts(index_file());
        // Only the new account is there: nothing is picked out of the spoilt text and merged in.
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].name, "Third");
    }
    // A readable index is replaced as before, with no copy made.
    fs::remove(index_file() + ".bak");
    ASSERT_TRUE(claude_account_add(accounts(), "Fourth", nullptr));
    // These are Third, left by the last round, and Fourth: a readable index keeps its entries.
    EXPECT_EQ(read_claude_accounts(index_file()).size(), 2u);
    EXPECT_FALSE(fs::exists(index_file() + ".bak"));
}

class ClaudeAccountsOddIndex : public ClaudeAccountsTest,
                               public ::testing::WithParamInterface<test_support::OddFile> {};

TEST_P(ClaudeAccountsOddIndex, ReadsAsNoAccountsAtOnceAndTheAddKeepsItAside) {
    use_fake("FAKE_LOGIN=ok");
    test_support::plant_odd_file(index_file(), GetParam(),
                                 encode_claude_accounts({{"0123456789ab", "Linked", "/x"}}));
    // A FIFO there once held every reader forever; a folder threw.
    EXPECT_EQ(to_compact(accounts().accounts_answer()),
              R"([{"id":"default","name":"Main","default":true}])");
    auto added = claude_account_add(accounts(), "New", nullptr);
    ASSERT_TRUE(added) << added.error();
    // Had the odd file been read through after all, its entry "Linked" would make this two.
    EXPECT_EQ(read_claude_accounts(index_file()).size(), 1u);
    // What is kept aside may be a link or another odd kind, so the name itself is asked for;
    // fs::exists would miss a link to nothing.
    EXPECT_TRUE(fs::symlink_status(index_file() + ".bak").type() != fs::file_type::not_found);
    // The new index stands at the name itself and was not written through a link into some other
    // file.
    EXPECT_FALSE(fs::is_symlink(index_file()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClaudeAccountsOddIndex,
                         ::testing::ValuesIn(test_support::kOddFiles),
                         test_support::odd_file_case_name);

TEST_F(ClaudeAccountsTest, NamesAreRefusedBeforeAnythingIsMade) {
    plant("0123456789ab", "Ærø Team");
    // Names are cleaned first and judged afterwards. " \t\a " has nothing left, and 33 characters
    // are one too many. Names are compared without regard to case, outside ASCII too, so æRØ meets
    // the planted Ærø, and "Main" is taken although the index does not hold it. The sentence
    // quotes the cleaned name in the case it was typed: the three spaces in "æRØ   team" have
    // become one.
    const std::pair<std::string, std::string> cases[] = {
        {" \t\a ", "Give the account a name."},
        {std::string(33, 'x'), "Keep the name under 32 characters."},
        {"  mAIN ", "You already have an account called mAIN."},
        {"æRØ   team", "You already have an account called æRØ team."},
    };
    for (const auto& [name, sentence] : cases) {
        auto answer = claude_account_add(accounts(), name, nullptr);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), sentence);
    }
    // A refused name costs neither a look for the program nor a folder.
    EXPECT_EQ(detections.load(), 0);
    EXPECT_EQ(folders(), std::vector<std::string>{"0123456789ab"});

    use_fake("FAKE_LOGIN=ok");
    // 31 letters and é are 32 characters but 33 bytes in UTF-8: the limit counts characters, and
    // 32 of them still pass.
    auto longest = claude_account_add(accounts(), std::string(31, 'x') + "é", nullptr);
    EXPECT_TRUE(longest) << longest.error();
}

TEST_F(ClaudeAccountsTest, AnAccountsFolderThatIsALinkOrAFileIsRefused) {
    use_fake("FAKE_LOGIN=ok");
    home.folder("elsewhere");
    // The link leads to a real folder and would work, yet it is refused and not followed.
    fs::create_symlink(home / "elsewhere", root());
    auto answer = claude_account_add(accounts(), "Linked", nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not make .claude-accounts: it is a symbolic link");
    // The refusal came before anything was made through the link.
    EXPECT_TRUE(fs::is_empty(home / "elsewhere"));

    // This removes the link itself and not the folder it points to, which frees the name for the
    // next case.
    fs::remove(root());
    home.write(".claude-accounts", "");
    answer = claude_account_add(accounts(), "File", nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not make .claude-accounts: it is not a folder");
}

TEST_F(ClaudeAccountsTest, OnlyFoldersDirectlyInsideTheAccountsFolderAreUsable) {
    fs::create_directories(root() + "/sub/deeper");
    home.folder("outside");
    home.folder("target");
    fs::create_symlink(home / "target", root() + "/linked");
    // Only "good", "linked" and the second "good" name a folder one level below the root. "deep"
    // lies two levels down and "out" beside the root, while "/." is the root itself and "/.." the
    // home folder, although both read like names inside it. "gone" has no folder at all.
    std::vector<StoredAccount> entries = {
        {"good", "Good", root() + "/good"},
        {"gone", "Gone", root() + "/gone"},
        {"deep", "Deep", root() + "/sub/deeper"},
        {"out", "Out", home / "outside"},
        {"dot", "Dot", root() + "/."},
        {"up", "Up", root() + "/.."},
        {"linked", "Linked", root() + "/linked"},
        {"good", "Second", root() + "/sub"},
    };
    fs::create_directories(root() + "/good");
    ASSERT_TRUE(write_claude_accounts(index_file(), entries));

    std::vector<std::string> usable;
    for (const auto& entry : accounts().list_accounts())
        usable.push_back(entry.name);
    // The list follows the order of the index and does not merge entries of one id, so "Second"
    // appears beside "Good".
    EXPECT_EQ(usable, (std::vector<std::string>{"Good", "Linked", "Second"}));
    // The lookup takes the first of two entries of one id.
    EXPECT_EQ(accounts().account_dir("good").value(), root() + "/good");
    for (std::string id : {"gone", "deep", "out", "dot", "up", "nobody"}) {
        auto dir = accounts().account_dir(id);
        ASSERT_FALSE(dir) << id;
        EXPECT_EQ(dir.error(), kAccountGone);
    }
    // This is a success that holds no folder, for the default id and for no id alike, and so
    // differs from the error for an unknown account.
    EXPECT_EQ(accounts().account_dir("default").value(), std::nullopt);
    EXPECT_EQ(accounts().account_dir(std::nullopt).value(), std::nullopt);
    // Nothing was rewritten.
    EXPECT_EQ(read_claude_accounts(index_file()), entries);

    // Without HOME no linked account is usable, and the main account still is.
    auto no_home = accounts_with([](ClaudeAccountsSettings& s) {
                       s.home = [] { return std::optional<std::string>{}; };
                   }).list_accounts();
    EXPECT_TRUE(no_home.empty());
    // accounts_with kept the instance without HOME, so this call asks that one.
    EXPECT_EQ(accounts().account_dir("default").value(), std::nullopt);
}

TEST_F(ClaudeAccountsTest, TheProgramIsFoundOnceAndAgainWhenItIsGone) {
    ASSERT_TRUE(accounts().find_claude_binary());
    ASSERT_TRUE(accounts().find_claude_binary());
    // Two lookups and one detection: the second answer came from the cache.
    EXPECT_EQ(detections.load(), 1);
    fs::remove(home / "bin/claude");
    // The cached path is gone from the disk, so it is not handed out, and one more detection runs
    // and fails.
    auto missing = accounts().find_claude_binary();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kNoClaude);
    EXPECT_EQ(detections.load(), 2);
    // A failed detection leaves the cache as it was: once the program is back there, it is
    // used without another detection.
    use_fake("");
    EXPECT_TRUE(accounts().find_claude_binary());
    EXPECT_EQ(detections.load(), 2);
}

TEST_F(ClaudeAccountsTest, TheStatusIsReadEvenFromAFailingChild) {
    // No credentials: the fake prints its JSON and exits with 1.
    auto status = accounts().auth_status(home / "bin/claude", std::nullopt);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["loggedIn"], false);
    use_fake("FAKE_STATUS=notjson");
    // It is output that is not JSON, and not the exit code, that leaves the status without an
    // answer.
    EXPECT_EQ(accounts().auth_status(home / "bin/claude", std::nullopt), std::nullopt);
}

struct UsageCase {
    std::string fake;
    std::optional<std::string> answer; // compact JSON, or none for an error
    // Looked at only when there is no answer; the expected log line is built from it as well.
    std::string error;
};

// In the members' declared order, as the page receives it.
const std::string kFullUsage =
    R"({"loggedIn":true,"email":"person@example.com","plan":"max","limits":true,)"
    R"("fiveHour":{"percent":42.5,"resetsAt":"2030-01-01T05:00:00Z"},)"
    R"("weekly":{"percent":100.0,"resetsAt":null}})";

class ClaudeAccountUsage : public ClaudeAccountsTest,
                           public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ClaudeAccountUsage, FoldsTheStatusAndTheProbe) {
    use_fake(GetParam().fake);
    // With this file in place the fake reports the main account as logged in. The status test
    // above, which lacks it, gets false.
    home.write(".claude/.credentials.json", "x");
    // The silent case has to run into this limit, so it is short; the successful cases must have
    // their answer within it.
    accounts_with([](ClaudeAccountsSettings& s) { s.usage_limit = 500ms; });
    auto answer = claude_account_usage(accounts(), "default");
    if (GetParam().answer) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(to_compact(*answer), *GetParam().answer);
        // An answer leaves no log line. A failure leaves one, with the account's id and the same
        // sentence the page gets.
        EXPECT_TRUE(log.lines().empty());
    } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), GetParam().error);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"claude-accounts: usage of default failed: " +
                                           GetParam().error});
    }
}

// Lines that end in CR LF must give the same result as plain ones. A probe that exits without
// answering and one that stays silent until the limit share one sentence. Without a readable
// status only the email turns null: the other members keep the values they have with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeAccountUsage,
    ::testing::Values(
        UsageCase{"FAKE_USAGE=success", kFullUsage, ""},
        UsageCase{"FAKE_USAGE=crlf", kFullUsage, ""},
        // The first answer's line is over the limit: skipped as if never sent.
        UsageCase{"FAKE_USAGE=big_first", kFullUsage, ""},
        UsageCase{"FAKE_USAGE=error", std::nullopt, "Usage is only shown to subscribers."},
        UsageCase{"FAKE_USAGE=error_no_text", std::nullopt,
                  "Claude Code could not read the usage."},
        UsageCase{"FAKE_USAGE=exit", std::nullopt, "Claude Code did not say how much is used."},
        UsageCase{"FAKE_USAGE=silence", std::nullopt, "Claude Code did not say how much is used."},
        // Status unreadable: the probe alone.
        UsageCase{"FAKE_USAGE=success FAKE_STATUS=notjson",
                  R"({"loggedIn":true,"email":null,"plan":"max","limits":true,)"
                  R"("fiveHour":{"percent":42.5,"resetsAt":"2030-01-01T05:00:00Z"},)"
                  R"("weekly":{"percent":100.0,"resetsAt":null}})",
                  ""}));

TEST_F(ClaudeAccountsTest, ALoggedOutAccountIsAnAnswerWhateverTheProbeMet) {
    use_fake("FAKE_USAGE=silence");
    plant("0123456789ab", "Linked");
    // The probe stays silent until this limit. For the logged-in account above that is an error,
    // but here the status already says that nobody is logged in, and that settles the answer.
    accounts_with([](ClaudeAccountsSettings& s) { s.usage_limit = 300ms; });
    auto answer = claude_account_usage(accounts(), "0123456789ab");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(to_compact(*answer),
              R"({"loggedIn":false,"email":"gone@example.com","plan":"max","limits":false,)"
              R"("fiveHour":null,"weekly":null})");
    EXPECT_TRUE(log.lines().empty());
    // The probe ran as the linked account and sent the two requests.
    const std::string call = read_file(home / "record/probe.call");
    // The arguments are searched for as one run up to the end of the line, so an added, missing or
    // moved flag fails here.
    EXPECT_NE(call.find("args=-p --verbose --input-format stream-json --output-format stream-json "
                        "--strict-mcp-config --no-session-persistence --settings "
                        R"({"disableAllHooks":true})"
                        "\n"),
              std::string::npos)
        << call;
    EXPECT_NE(call.find("CLAUDE_CONFIG_DIR=" + root() + "/0123456789ab\n"), std::string::npos);
    // The input is compared whole: one JSON object to a line, keys in alphabetical order,
    // "initialize" ahead of "get_usage", and nothing after the two.
    EXPECT_EQ(
        read_file(home / "record/probe.input"),
        R"({"request":{"subtype":"initialize"},"request_id":"init","type":"control_request"})"
        "\n"
        R"({"request":{"skip_behaviors":true,"subtype":"get_usage"},"request_id":"usage","type":"control_request"})"
        "\n");

    auto unknown = claude_account_usage(accounts(), "nobody");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), kAccountGone);
    // Asking for an unknown account is refused without a log line, unlike a probe that failed.
    EXPECT_TRUE(log.lines().empty());
}

class ClaudeAccountRemoval : public ClaudeAccountsTest {
protected:
    // Members are built before this body runs, so the waiter and the dialogs exist when they are
    // joined. Each test starts with the account "Work" in place, and what it plants itself comes
    // on top.
    ClaudeAccountRemoval() {
        test_support::FakeMainThread::install();
        waiter.attach(dialogs);
        plant("0123456789ab", "Work");
    }
    // Does not return until the dialog is answered: script the answer beforehand, or run this on
    // another thread and answer from the test.
    Result<Json> remove(const std::string& id) {
        return claude_account_remove(accounts(), waiter, id);
    }
    test_support::FakeDialogs dialogs;
    // Declared after the dialogs it is attached to, so it is destroyed before them.
    DialogWaiter waiter;
};

TEST_F(ClaudeAccountRemoval, ConfirmedLogsOutAndForgetsTheEntryButKeepsTheFolder) {
    home.write(".claude-accounts/0123456789ab/.credentials.json", "x");
    // A second entry with the same id: the dialog must name the first one, "Work", and the removal
    // must take both.
    plant("0123456789ab", "Twice");
    // The number is the index of the button: 0 is "Log out and remove" and 1 is "Cancel".
    dialogs.script_message(0);
    auto answer = remove("0123456789ab");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, true);

    const auto shown = dialogs.shown_messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Remove Work?");
    EXPECT_EQ(shown[0].message,
              "Corvantile logs Claude Code out of Work on this computer and stops offering it in "
              "Code. Your Claude plan and everything at Claude stay as they are.");
    EXPECT_EQ(shown[0].kind, MessageKind::Warning);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Log out and remove", "Cancel"}));

    // Both entries of the id are gone; the folder stays, logged out.
    EXPECT_TRUE(read_claude_accounts(index_file()).empty());
    EXPECT_TRUE(fs::is_directory(root() + "/0123456789ab"));
    EXPECT_FALSE(fs::exists(root() + "/0123456789ab/.credentials.json"));
    // The entry decides, not the folder: the folder is still there, but the account can no longer
    // be looked up.
    EXPECT_EQ(accounts().account_dir("0123456789ab").error(), kAccountGone);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"claude-accounts: removed 0123456789ab"});
}

// The index cannot be written (while the dialog is up, folders with something in them take
// the index's name and the name an unreadable index is kept aside under): the account was
// logged out, but the answer says it could not be forgotten.
TEST_F(ClaudeAccountRemoval, AnIndexThatCannotBeWrittenIsASentence) {
    // The index has to be spoilt while the dialog is open, after the account was found and before
    // its entry is taken out, so the removal runs on a thread of its own.
    auto removing = std::async(std::launch::async, [this] { return remove("0123456789ab"); });
    ASSERT_TRUE(dialogs.wait_shown(1));
    fs::remove(index_file());
    home.write("data/claude-accounts.json/kept", "x");
    home.write("data/claude-accounts.json.bak/kept", "x");
    ASSERT_TRUE(dialogs.answer_open_message(0));
    auto answer = removing.get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Could not forget the account: ")) << answer.error();
    EXPECT_GT(answer.error().size(), std::string("Could not forget the account: ").size());
    EXPECT_TRUE(fs::is_directory(root() + "/0123456789ab"));
}

TEST_F(ClaudeAccountRemoval, CancelledOrClosedChangesNothing) {
    const std::string before = read_file(index_file());
    // The second value is empty and stands for a dialog closed without a choice. Both count as an
    // answer of false, not as an error.
    for (std::optional<std::size_t> button :
         {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
        dialogs.script_message(button);
        auto answer = remove("0123456789ab");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, false);
    }
    EXPECT_EQ(read_file(index_file()), before);
    // Without a confirmation the program is not even started to log out.
    EXPECT_FALSE(fs::exists(home / "record/logout.call"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ClaudeAccountRemoval, RefusedWithoutADialog) {
    // The index knows this account but its folder is missing. Removal treats it like an unknown
    // id, and the entry stays, which is why two are left at the end.
    plant("ba9876543210", "Stale", false);
    const std::pair<std::string, std::string> cases[] = {
        {"default", "This computer's own Claude login stays. Log out of it in Claude Code."},
        {"nobody", "That Claude account is not on this computer."},
        {"ba9876543210", "That Claude account is not on this computer."},
    };
    for (const auto& [id, sentence] : cases) {
        auto answer = remove(id);
        ASSERT_FALSE(answer) << id;
        EXPECT_EQ(answer.error(), sentence);
    }
    EXPECT_TRUE(dialogs.shown_messages().empty());
    EXPECT_EQ(read_claude_accounts(index_file()).size(), 2u);
}

TEST_F(ClaudeAccountRemoval, AFailedOrHangingLogoutIsLoggedAndTheAccountGoesAnyway) {
    for (std::string mode : {"FAKE_LOGOUT=fail", "FAKE_LOGOUT=hang"}) {
        use_fake(mode);
        // In the first round this is the second entry of the id, next to the one the fixture
        // planted; that removal takes both, so the second round has just this one.
        plant("0123456789ab", "Work");
        // Ends the hanging logout, which would otherwise hold up the removal.
        accounts_with([](ClaudeAccountsSettings& s) { s.logout_limit = 300ms; });
        dialogs.script_message(0);
        auto answer = remove("0123456789ab");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, true);
        EXPECT_TRUE(accounts().list_accounts().empty()) << mode;
        EXPECT_EQ(log.lines().front(), "claude-accounts: logout of 0123456789ab did not succeed");
    }
}

TEST_F(ClaudeAccountRemoval, WithoutClaudeCodeTheAccountStays) {
    // The program goes before the first lookup, so no cached path can hide its absence.
    fs::remove(home / "bin/claude");
    dialogs.script_message(0);
    auto answer = remove("0123456789ab");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kNoClaude);
    // A logout that cannot be started keeps the account, whereas one that ran and failed, as in
    // the test above, does not.
    EXPECT_EQ(accounts().list_accounts().size(), 1u);
}

} // namespace
} // namespace corvantile
