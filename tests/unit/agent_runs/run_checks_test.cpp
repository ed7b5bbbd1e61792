/*
 * Feeds check_run_start requests that each differ a little from a valid one, and pins the sentence
 * it refuses with. The fixture supplies real folders, the lists of accepted folders and the live
 * or reserved sessions the checks consult. Many cases break two or more rules at once, so a check
 * moved to another place in the order fails here even if its sentence is unchanged. The last tests
 * cover sessions in use, folders shared for remote work, and the values a passing request hands
 * on.
 */
#include "agent_runs/run_checks.hpp"

#include "claude_accounts/claude_accounts.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace corvantile {
namespace {

using test_support::TempDir;

// 36 characters long. The id cases below are cut from it or added to it, so their lengths depend
// on this one.
const std::string kId = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";

// A repository folder the desktop validated, a folder it prepared for read-only runs, and one
// it prepared that has since gained an agent's configuration (a dangling link).
class RunChecks : public testing::Test {
public:
    RunChecks() {
        std::filesystem::create_directories(m_root.path() + "/repo");
        std::filesystem::create_directories(m_root.path() + "/app");
        std::filesystem::create_directories(m_root.path() + "/app/sub");
        std::filesystem::create_directories(m_root.path() + "/planted/deep/.git");
        // canonical needs an existing folder, so the folders are made first. It also resolves
        // links in the temporary path, which keeps the recorded paths in the resolved form the
        // tests expect back.
        repo = std::filesystem::canonical(m_root.path() + "/repo").string();
        app = std::filesystem::canonical(m_root.path() + "/app").string();
        planted = std::filesystem::canonical(m_root.path() + "/planted").string();
        // The link's target does not exist, so a look that follows links would report nothing
        // there. EXPECT is used because ASSERT returns from its function, which a constructor does
        // not allow.
        EXPECT_EQ(::symlink("/nowhere", (planted + "/.claude").c_str()), 0);
        // Only the repository is validated. The other two folders are known solely as prepared
        // ones, which is what separates an ordinary run from a read-only one below.
        state.validated_dirs.with([&](PathSet& dirs) { path_set_insert(dirs, repo); });
        state.app_dirs.with([&](PathSet& dirs) {
            path_set_insert(dirs, app);
            path_set_insert(dirs, planted);
        });
    }

    // A request that passes as it stands, built anew for each case so that no change leaks into
    // the next.
    StartRunInput request() const {
        StartRunInput input;
        input.sessionId = kId;
        input.repoPath = repo;
        input.prompt = "fix the tests";
        input.settingsJson = R"({"permissions":{"allow":[]}})";
        return input;
    }

    // An empty answer means the request passed. Without a lookup argument, no folder counts as
    // shared for remote work.
    std::string refusal(const StartRunInput& input, const SharedFolderLookup& shared = {}) {
        auto checked = check_run_start(state, reserved, input, shared);
        return checked ? std::string() : checked.error();
    }

    TempDir m_root;
    // Public, since the case functions read these through a reference to RunChecks.
    std::string repo, app, planted;
    LocalAgentState state;
    SessionReservations reserved;
};

struct Case {
    // The change receives the fixture because the folder paths are known only once it has been
    // built.
    const char* name;
    std::function<void(StartRunInput&, const RunChecks&)> change;
    std::string refusal; // empty: the request passes
};

// Each case breaks one or more checks; the first one in the checks' order is the answer.
TEST_F(RunChecks, EveryRefusalSentenceInItsOrder) {
    // An empty folder stands for the prepared one, whose path is read when the case runs. The
    // folder is moved into the returned function, which outlives this call.
    auto read_only_in = [](std::string folder) {
        return [folder = std::move(folder)](StartRunInput& r, const RunChecks& t) {
            r.repoPath = folder.empty() ? t.app : folder;
            r.exec = false;
        };
    };
    // The size limits are inclusive and count bytes: 524,288 for the prompt, 262,144 for the
    // appended instructions and 8,192 for the settings pass, and one byte more is refused.
    const Case cases[] = {
        {"valid", [](StartRunInput&, const RunChecks&) {}, ""},
        {"missing folder",
         [](StartRunInput& r, const RunChecks& t) {
             // The id is bad as well, so this answer shows that the folder is resolved before the
             // id is looked at.
             r.repoPath = t.repo + "/gone";
             r.sessionId = "bad";
         },
         "bad path: No such file or directory"},
        {"unvalidated folder",
         [](StartRunInput& r, const RunChecks& t) {
             // This folder exists and its parent is a prepared one, but being inside an accepted
             // folder is not enough.
             r.repoPath = t.app + "/sub";
             r.sessionId = "bad";
         },
         "directory has not been validated as this workspace's repo"},
        {"id form before prompt",
         [](StartRunInput& r, const RunChecks&) {
             // Dropping the first character leaves 35. In the later case with é, 34 characters and
             // a two-byte letter make 36 bytes again, so length alone cannot be the test. 36
             // letters A pass, so dashes are not required.
             r.sessionId = kId.substr(1);
             r.prompt = "";
         },
         "session id must be a uuid"},
        {"37 characters", [](StartRunInput& r, const RunChecks&) { r.sessionId = kId + "a"; },
         "session id must be a uuid"},
        {"non-ASCII letter",
         [](StartRunInput& r, const RunChecks&) { r.sessionId = kId.substr(2) + "é"; },
         "session id must be a uuid"},
        {"digits without dashes",
         [](StartRunInput& r, const RunChecks&) { r.sessionId = std::string(36, 'A'); }, ""},
        {"blank prompt",
         [](StartRunInput& r, const RunChecks&) {
             // U+3000 is the ideographic space, so blank covers Unicode white space too. The
             // browser request for Codex is also wrong but is checked later.
             r.prompt = " \n\t\u3000";
             r.chrome = true;
             r.harness = Harness::codex;
         },
         "prompt is empty or too large"},
        {"prompt of 524,288 bytes",
         [](StartRunInput& r, const RunChecks&) { r.prompt = std::string(524'288, 'p'); }, ""},
        {"prompt of 524,289 bytes",
         [](StartRunInput& r, const RunChecks&) { r.prompt = std::string(524'289, 'p'); },
         "prompt is empty or too large"},
        {"browser on codex, read-only",
         [](StartRunInput& r, const RunChecks&) {
             // Three rules are broken: the program, the read-only browser and the size of the
             // instructions. The next case drops the first fault and gets the second sentence.
             r.chrome = true;
             r.harness = Harness::codex;
             r.exec = false;
             r.systemAppend = std::string(262'145, 's');
         },
         "only Claude Code can drive the browser"},
        {"browser read-only",
         [](StartRunInput& r, const RunChecks&) {
             r.chrome = true;
             r.exec = false;
             r.systemAppend = std::string(262'145, 's');
         },
         "a read-only run cannot drive the browser"},
        {"append of 262,144 bytes",
         [](StartRunInput& r, const RunChecks&) { r.systemAppend = std::string(262'144, 's'); },
         ""},
        {"append too large",
         [](StartRunInput& r, const RunChecks&) {
             // The model is unusable too, so the size of the instructions is judged before the
             // model, and in the next case the model before the settings.
             r.systemAppend = std::string(262'145, 's');
             r.model = "Llama3";
         },
         "system append too large"},
        {"model",
         [](StartRunInput& r, const RunChecks&) {
             r.model = "Llama3";
             r.settingsJson = std::string(8'193, ' ');
         },
         "model id is not a usable model id"},
        {"usable model", [](StartRunInput& r, const RunChecks&) { r.model = "qwen/qwen3-coder"; },
         ""},
        {"settings of 8,192 bytes",
         [](StartRunInput& r, const RunChecks&) {
             r.settingsJson = R"({"permissions":{"allow":[]}})";
             // Trailing spaces are legal JSON, so the padding brings the text to exactly 8,192
             // bytes without changing its meaning.
             r.settingsJson.append(8'192 - r.settingsJson.size(), ' ');
         },
         ""},
        {"settings too large",
         [](StartRunInput& r, const RunChecks&) { r.settingsJson = std::string(8'193, ' '); },
         "settings too large"},
        {"settings not JSON", [](StartRunInput& r, const RunChecks&) { r.settingsJson = ""; },
         "settings not JSON: "},
        {"settings shape",
         [](StartRunInput& r, const RunChecks&) {
             // The list itself is well formed. The extra member alone breaks the shape.
             r.settingsJson = R"({"permissions":{"allow":["x"]},"more":1})";
         },
         R"(settings must be exactly {"permissions":{"allow":[strings]}})"},
        {"rule",
         [](StartRunInput& r, const RunChecks&) {
             r.settingsJson = R"({"permissions":{"allow":["TodoWrite","Bash"]}})";
             r.claudeAccount = "gone-account";
         },
         "settings may not pre-allow Bash on this run"},
        {"account gone, before the read-only rules",
         [](StartRunInput& r, const RunChecks&) {
             // Both the permission mode and the repository folder would also be refused for a
             // read-only run, yet the account is reported first.
             r.claudeAccount = "gone-account";
             r.exec = false;
             r.permissionMode = PermissionMode::bypassPermissions;
         },
         std::string(kAccountGoneSentence)},
        {"default account", [](StartRunInput& r, const RunChecks&) { r.claudeAccount = "default"; },
         ""},
        {"account of another program is not looked up",
         [](StartRunInput& r, const RunChecks&) {
             r.claudeAccount = "gone-account";
             r.harness = Harness::codex;
         },
         ""},
        {"read-only claude in auto",
         [&](StartRunInput& r, const RunChecks& t) {
             // Read-only rules differ by program: Claude is refused in auto but passes in
             // acceptEdits, while Codex passes in auto and is refused only in full access.
             read_only_in("")(r, t);
             r.permissionMode = PermissionMode::auto_;
         },
         "a read-only run must ask before it does anything (permission mode manual)"},
        {"read-only claude in acceptEdits",
         [&](StartRunInput& r, const RunChecks& t) {
             read_only_in("")(r, t);
             r.permissionMode = PermissionMode::acceptEdits;
         },
         ""},
        {"read-only codex in auto",
         [&](StartRunInput& r, const RunChecks& t) {
             read_only_in("")(r, t);
             r.harness = Harness::codex;
             r.permissionMode = PermissionMode::auto_;
         },
         ""},
        {"read-only codex in full access",
         [&](StartRunInput& r, const RunChecks& t) {
             read_only_in("")(r, t);
             r.harness = Harness::codex;
             r.permissionMode = PermissionMode::bypassPermissions;
         },
         "a read-only run must ask before it does anything (permission mode manual)"},
        {"read-only in a repository", [](StartRunInput& r, const RunChecks&) { r.exec = false; },
         "a read-only run starts only in a folder this app prepared for it"},
        {"read-only with agent configuration",
         [&](StartRunInput& r, const RunChecks& t) { read_only_in(t.planted)(r, t); },
         "this folder holds an agent's configuration - prepare it again before a read-only run"},
    };
    for (const auto& c : cases) {
        StartRunInput input = request();
        c.change(input, *this);
        const std::string answer = refusal(input);
        // The parser's own message follows this prefix, so only the start is compared.
        if (c.refusal == "settings not JSON: ")
            EXPECT_TRUE(answer.starts_with(c.refusal)) << c.name << ": " << answer;
        else
            EXPECT_EQ(answer, c.refusal) << c.name;
    }
}

TEST_F(RunChecks, ALiveOrReservedSessionComesBeforeTheOtherChecks) {
    StartRunInput input = request();
    // The empty prompt is a second fault that shows once the session is free. That proves both the
    // order of the checks and that removing the run really freed the id.
    input.prompt = "";
    LiveRun run;
    ASSERT_TRUE(state.insert_run_if_free(kId, run));
    EXPECT_EQ(refusal(input), "a run for this session is already active");
    ASSERT_TRUE(state.remove_run(kId));
    EXPECT_EQ(refusal(input), "prompt is empty or too large");

    // A reservation blocks an id just as a live run does, with the same sentence. A second
    // reservation fails until the first is released.
    ASSERT_TRUE(reserved.reserve(kId));
    EXPECT_FALSE(reserved.reserve(kId));
    EXPECT_EQ(refusal(input), "a run for this session is already active");
    reserved.release(kId);
    EXPECT_EQ(refusal(input), "prompt is empty or too large");
}

TEST_F(RunChecks, AFolderSharedForRemoteWorkPassesOnlyWithAnOrder) {
    StartRunInput input = request();
    input.repoPath = app + "/sub";
    const std::string shared = input.repoPath;
    // Stands in for the list of shared folders: it knows one path and returns it as the folder to
    // run in.
    auto lookup = [&shared](std::string_view path) -> std::optional<std::string> {
        if (path == shared)
            return shared;
        return std::nullopt;
    };
    // The lookup would accept this folder, but without a remote order its answer does not count.
    EXPECT_EQ(refusal(input, lookup), "directory has not been validated as this workspace's repo");
    input.remoteOrder = "order";
    auto checked = check_run_start(state, reserved, input, lookup);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked.value().folder, shared);
    // Without remote access in the build, the gate's own sentence stands.
    EXPECT_EQ(refusal(input), "directory has not been validated as this workspace's repo");
}

TEST_F(RunChecks, APathWithANulByteNeverReachesTheSharedFolderLookup) {
    StartRunInput input = request();
    std::filesystem::create_directories(app + "/sub");
    const std::string shared = std::filesystem::canonical(app + "/sub").string();
    // As the system sees a path: up to its first NUL byte.
    auto lookup = [&shared](std::string_view path) -> std::optional<std::string> {
        char resolved[PATH_MAX];
        // c_str() ends at the first NUL, so the altered path below still resolves to the shared
        // folder here. This lookup would accept it, so the refusal has to come before it is asked.
        if (::realpath(std::string(path).c_str(), resolved) && resolved == shared)
            return shared;
        return std::nullopt;
    };
    input.remoteOrder = "order";
    input.repoPath = shared;
    // The plain path must pass first, or the refusal below could have some other cause.
    ASSERT_TRUE(check_run_start(state, reserved, input, lookup));
    // The NUL is built as a string of one character because a literal "\0" would be read as empty
    // text.
    input.repoPath = shared + std::string(1, '\0') + "/../elsewhere";
    EXPECT_NE(refusal(input, lookup), "");
    // Checked on the result itself as well, since refusal() would show an error with no text as a
    // pass.
    EXPECT_FALSE(check_run_start(state, reserved, input, lookup));
}

TEST_F(RunChecks, WhatTheChecksHandOn) {
    StartRunInput input = request();
    input.repoPath = repo + "/";
    // The raw string needs the x delimiter because the rule's own )" would end a plain one. Bash
    // limited to one command is accepted here, where bare Bash is refused above.
    input.settingsJson = R"x({"permissions":{"allow":["Read","Bash(git log:*)"]}})x";
    auto checked = check_run_start(state, reserved, input);
    ASSERT_TRUE(checked) << checked.error();
    // The trailing slash is gone: later steps get the resolved folder, not the text of the
    // request.
    EXPECT_EQ(checked.value().folder, repo);
    EXPECT_EQ(checked.value().harness, Harness::claude);
    EXPECT_EQ(checked.value().rules, (std::vector<std::string>{"Read", "Bash(git log:*)"}));
    EXPECT_FALSE(checked.value().account_dir);
}

} // namespace
} // namespace corvantile
