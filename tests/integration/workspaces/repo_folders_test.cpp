#include "test_support/fake_dialogs.hpp"
#include "test_support/fake_main_thread.hpp"
#include "test_support/git_repo.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/odd_files.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include "workspaces/repo_folders.hpp"
#include "workspaces/workspace_gate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace corvantile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::git;
using test_support::make_repo;
using test_support::read_file;

constexpr std::string_view kHost = "github.com";

TEST(NormalizeOriginUrl, EveryFormOfTheHostAndNothingElse) {
    const struct {
        std::string url;
        std::optional<std::string> name;
    } cases[] = {
        {"https://github.com/acme/widgets.git", "github.com/acme/widgets"},
        {"https://github.com/acme/widgets", "github.com/acme/widgets"},
        {"  https://github.com/acme/widgets.git.git\n", "github.com/acme/widgets"},
        {"ssh://git@github.com/acme/widgets.git", "github.com/acme/widgets"},
        {"git@github.com:acme/widgets.git", "github.com/acme/widgets"},
        {"https://user:tok@github.com/acme/widgets/tree/main", "github.com/acme/widgets"},
        {"https://gitlab.com/acme/widgets.git", std::nullopt},
        {"git@gitlab.com:acme/widgets.git", std::nullopt},
        {"https://github.com/acme", std::nullopt},
        {"https://github.com//widgets", std::nullopt},
        {"https://github.com/acme/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(normalize_origin_url(c.url, kHost), c.name);
    }
}

TEST(OriginUrlForPage, CredentialsInAUrlNeverReachThePage) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://x-access-token:ghp_secret@github.com/acme/w.git",
         "https://github.com/acme/w.git"},
        {"https://ghp_secret@github.com/acme/w", "https://github.com/acme/w"},
        {"https://a@b:c@@github.com/acme/w", "https://github.com/acme/w"},
        {"ssh://git@github.com/acme/w.git", "ssh://github.com/acme/w.git"},
        {"https://github.com/acme/w@v2", "https://github.com/acme/w@v2"},
        {"https://tok@github.com?x=1@y", "https://github.com?x=1@y"},
        {"git@github.com:acme/w.git", "git@github.com:acme/w.git"},
        {"/srv/git/w.git", "/srv/git/w.git"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(origin_url_for_page(url), shown) << url;
}

// Real repositories in a folder of the user's home (the system's temporary folder is a system
// folder), a home folder among them, and a data folder for picked-folders.json.
class RepoFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_home);
        fs::create_directories(m_outside);
        // The user's home may itself be a repository (of its dotfiles), which git would find
        // above every folder here: a .git file that leads nowhere ends git's search at the
        // test's root. The folders' own walk up never looks this high (the home
        // folder lies below it).
        test_support::write_file(m_root.path() + "/.git", "gitdir: /nonexistent\n");
        m_place.data_folder = m_root.path() + "/data";
        m_place.home = m_home;
        m_place.code_host = std::string(kHost);
        m_place.log = [this](std::string_view line) { log.emplace_back(line); };
    }

    void pick(const std::string& folder) { remember_picked_folder(state, m_place, folder); }

    Json validate(const std::string& path, const std::string& expected) {
        return check_repo(state, m_place, path, expected);
    }

    static Json refused(const std::string& sentence) {
        return Json{{"ok", false},
                    {"originUrl", nullptr},
                    {"matchesExpected", false},
                    {"currentBranch", nullptr},
                    {"dirty", false},
                    {"error", sentence},
                    {"root", nullptr},
                    {"anyFolder", true}};
    }

    bool gate_passes(const std::string& folder) { return check_workspace_dir(state, folder).ok(); }

    test_support::HomeTempDir m_root;
    std::string m_home = m_root.path() + "/home";
    std::string m_outside = m_root.path() + "/elsewhere";
    RepoPlace m_place;
    LocalAgentState state;
    std::vector<std::string> log;
};

TEST_F(RepoFolders, APickedRepositoryMatchingItsOriginIsValidated) {
    const std::string repo = make_repo(m_home + "/widgets", "git@github.com:Acme/Widgets.git");
    fs::create_directories(repo + "/src/deep");
    pick(repo);
    std::ofstream(repo + "/new-file") << "x";

    const Json expected = {{"ok", true},
                           {"originUrl", "git@github.com:Acme/Widgets.git"},
                           {"matchesExpected", true},
                           {"currentBranch", "main"},
                           {"dirty", true},
                           {"error", nullptr},
                           {"root", repo},
                           {"anyFolder", true}};
    // The letter case of the expectation does not matter, and a subfolder walks up to the root.
    EXPECT_EQ(validate(repo, "github.com/acme/widgets"), expected);
    EXPECT_EQ(validate(repo + "/src/deep", "  GitHub.com/ACME/widgets "), expected);
    EXPECT_TRUE(gate_passes(repo));
    EXPECT_FALSE(gate_passes(repo + "/src"));
}

TEST_F(RepoFolders, AnOriginWithATokenIsAnsweredWithoutIt) {
    const std::string repo =
        make_repo(m_home + "/tokened", "https://x-access-token:ghp_secret@github.com/acme/t.git");
    pick(repo);
    for (const std::string expected : {"github.com/acme/t", ""}) {
        const Json answer = validate(repo, expected);
        EXPECT_EQ(answer["originUrl"], "https://github.com/acme/t.git") << answer;
        EXPECT_EQ(answer["ok"], true);
    }
}

TEST_F(RepoFolders, RefusalsAreAnswersWithTheirSentence) {
    const std::string other = make_repo(m_home + "/other", "https://github.com/acme/other.git");
    const std::string bare = make_repo(m_home + "/bare", "");
    const std::string unpicked = make_repo(m_home + "/unpicked", "https://github.com/a/b");
    const std::string plain = m_home + "/plain";
    fs::create_directories(plain);
    pick(other);
    pick(bare);
    pick(plain);
    const struct {
        const char* name;
        std::string path, expected_repo;
        Json answer;
    } cases[] = {
        {"a missing folder", m_home + "/none", "github.com/a/b",
         refused("that folder does not exist")},
        {"a folder nobody picked", unpicked, "github.com/a/b",
         refused("that folder was not picked on this computer")},
        {"a system folder", "/usr", "github.com/a/b",
         refused("that folder was not picked on this computer")},
        {"a system folder, any folder", "/usr/lib", "",
         refused("that folder is part of the system")},
        {"the root, any folder", "/", " ", refused("that folder is part of the system")},
        {"no checkout", plain, "github.com/a/b", refused("that folder is not a git repository")},
        {"no origin", bare, "github.com/a/b", refused("the repository has no 'origin' remote")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate(c.path, c.expected_repo), c.answer);
    }

    // An origin that names another repository is reported, not validated.
    const Json mismatch = validate(other, "github.com/acme/widgets");
    EXPECT_EQ(mismatch["ok"], false);
    EXPECT_EQ(mismatch["matchesExpected"], false);
    EXPECT_EQ(mismatch["error"], nullptr);
    EXPECT_EQ(mismatch["root"], other);
    EXPECT_EQ(mismatch["originUrl"], "https://github.com/acme/other.git");
    EXPECT_FALSE(gate_passes(other));

    // Without git on the search path.
    test_support::ScopedEnv path("PATH", m_root.path() + "/no-bin");
    EXPECT_EQ(validate(other, "github.com/acme/other"),
              refused("git is not installed on this computer"));
}

TEST_F(RepoFolders, APickedFolderOfCheckoutsYieldsTheOneWhoseOriginMatches) {
    const std::string projects = m_home + "/projects";
    for (const char* name : {"zeta", "alpha", "Mid"})
        make_repo(projects + "/" + name, std::string("https://github.com/acme/") + name + ".git");
    fs::create_directories(projects + "/.hidden/.git");
    std::ofstream(projects + "/file.txt") << "x";
    pick(projects);

    const Json found = validate(projects, "github.com/acme/alpha");
    EXPECT_EQ(found["ok"], true);
    EXPECT_EQ(found["root"], projects + "/alpha");
    EXPECT_TRUE(gate_passes(projects + "/alpha"));
    EXPECT_EQ(validate(projects, "github.com/acme/none"),
              refused("that folder holds several git checkouts: Mid, alpha, zeta"));
}

TEST_F(RepoFolders, OnlyTheFirst25CheckoutsAreAskedButAllAreNamed) {
    const std::string projects = m_home + "/many";
    for (int i = 0; i < 27; ++i)
        make_repo(projects + "/r" + std::to_string(i + 10), "https://github.com/acme/other.git");
    pick(projects);
    auto listed = find_child_checkouts(projects);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 27u);

    std::string names;
    for (int i = 0; i < 27; ++i)
        names += (i ? ", r" : "r") + std::to_string(i + 10);
    const struct {
        std::size_t matching; // its place in the listing
        bool found;
    } cases[] = {{24, true}, {25, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.matching);
        const std::string target = (*listed)[c.matching];
        git(target, {"remote", "set-url", "origin", "https://github.com/acme/target.git"});
        const Json answer = validate(projects, "github.com/acme/target");
        if (c.found)
            EXPECT_EQ(answer["root"], target);
        else
            EXPECT_EQ(answer, refused("that folder holds several git checkouts: " + names));
        git(target, {"remote", "set-url", "origin", "https://github.com/acme/other.git"});
    }
}

TEST_F(RepoFolders, AnAncestorOfAPickedFolderCountsOnlyInsideTheHomeFolder) {
    const std::string repo = make_repo(m_home + "/mono", "https://github.com/acme/mono");
    fs::create_directories(repo + "/packages/web");
    pick(repo + "/packages/web");
    EXPECT_EQ(validate(repo, "github.com/acme/mono")["root"], repo);

    // The home folder itself never counts, even holding ".git", and nothing above it is
    // searched for a repository.
    make_repo(m_home, "https://github.com/acme/dotfiles");
    fs::create_directories(m_home + "/notes/today");
    pick(m_home + "/notes/today");
    EXPECT_EQ(validate(m_home, "github.com/acme/dotfiles"),
              refused("that folder was not picked on this computer"));
    EXPECT_EQ(validate(m_home + "/notes/today", "github.com/acme/dotfiles"),
              refused("that folder is not a git repository"));

    // Outside the home folder an ancestor does not count.
    const std::string far = make_repo(m_outside + "/far", "https://github.com/acme/far");
    fs::create_directories(far + "/sub");
    pick(far + "/sub");
    EXPECT_EQ(validate(far, "github.com/acme/far"),
              refused("that folder was not picked on this computer"));
}

TEST_F(RepoFolders, AnyFolderModeAcceptsAnExactlyPickedFolder) {
    const std::string plain = m_outside + "/plain";
    fs::create_directories(plain + "/inner");
    const std::string repo = make_repo(m_outside + "/repo", "https://github.com/acme/repo");
    pick(plain);
    pick(repo);
    EXPECT_EQ(validate(plain + "/", ""), (Json{{"ok", true},
                                               {"originUrl", nullptr},
                                               {"matchesExpected", false},
                                               {"currentBranch", nullptr},
                                               {"dirty", false},
                                               {"error", nullptr},
                                               {"root", plain},
                                               {"anyFolder", true}}));
    EXPECT_TRUE(gate_passes(plain));
    EXPECT_EQ(validate(repo, ""), (Json{{"ok", true},
                                        {"originUrl", "https://github.com/acme/repo"},
                                        {"matchesExpected", false},
                                        {"currentBranch", "main"},
                                        {"dirty", false},
                                        {"error", nullptr},
                                        {"root", repo},
                                        {"anyFolder", true}}));
    // Only the folder picked exactly: inside it, the repository rules apply, which an empty
    // expectation never meets.
    EXPECT_EQ(validate(plain + "/inner", ""), refused("that folder is not a git repository"));
    EXPECT_FALSE(gate_passes(plain + "/inner"));
}

TEST_F(RepoFolders, ThePickedListIsKeptMostRecentFirstAndBounded) {
    const std::string file = *m_place.data_folder + "/picked-folders.json";
    pick("/home/u/a");
    pick("/home/u/b");
    pick("/home/u/a/");
    // The same folder spelled another way is one entry, now first.
    EXPECT_EQ(read_file(file), "[\n  \"/home/u/a/\",\n  \"/home/u/b\"\n]");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    for (int i = 0; i < 200; ++i)
        pick("/home/u/p" + std::to_string(i));
    const auto list = picked_folders(state, m_place);
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front(), "/home/u/p199");
    EXPECT_EQ(list.back(), "/home/u/p0");

    // A later launch reads the file back as it was written.
    LocalAgentState later;
    EXPECT_EQ(picked_folders(later, m_place), list);
    EXPECT_TRUE(log.empty());
}

TEST_F(RepoFolders, AFileThatIsNotAListOfFoldersCountsAsEmptyAndIsReplaced) {
    const std::string file = *m_place.data_folder + "/picked-folders.json";
    fs::create_directories(*m_place.data_folder);
    for (const char* text : {"{\"a\": 1}", "[\"/x\"] trailing", "[\"/x\", 3]", "[\"/x\",\"/x\""}) {
        SCOPED_TRACE(text);
        test_support::write_file(file, text);
        LocalAgentState fresh;
        EXPECT_TRUE(picked_folders(fresh, m_place).empty());
        remember_picked_folder(fresh, m_place, "/home/u/new");
        EXPECT_EQ(read_file(file), "[\n  \"/home/u/new\"\n]");
        // What could not be read is kept, not lost to the save.
        EXPECT_EQ(read_file(file + ".bak"), text);
    }
}

TEST_F(RepoFolders, FivePicksSpoiltByOneByteSurviveTheNextPickInTheBak) {
    const std::string file = *m_place.data_folder + "/picked-folders.json";
    for (int i = 0; i < 5; ++i)
        pick("/home/u/p" + std::to_string(i));
    const std::string whole = read_file(file);
    test_support::write_file(file, whole + "x");
    LocalAgentState later;
    remember_picked_folder(later, m_place, "/home/u/new");
    EXPECT_EQ(picked_folders(later, m_place), std::vector<std::string>{"/home/u/new"});
    EXPECT_EQ(read_file(file + ".bak"), whole + "x");
    // The copy holds the five picks, most recent first, once the stray byte is gone.
    auto kept = parse_strict(whole);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 5u);
    EXPECT_EQ((*kept)[0], "/home/u/p4");
    EXPECT_TRUE(log.empty());
}

class RepoFoldersOddFile : public RepoFolders,
                           public ::testing::WithParamInterface<test_support::OddFile> {};

TEST_P(RepoFoldersOddFile, ReadsAsEmptyAtOnceAndIsKeptAsideByThePick) {
    const std::string file = *m_place.data_folder + "/picked-folders.json";
    fs::create_directories(*m_place.data_folder);
    test_support::plant_odd_file(file, GetParam(), "[\"/home/u/linked\"]");
    // The list is read under its lock: a FIFO there once held it, and every command after.
    EXPECT_TRUE(picked_folders(state, m_place).empty());
    pick("/home/u/new");
    EXPECT_EQ(read_file(file), "[\n  \"/home/u/new\"\n]");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_TRUE(fs::symlink_status(file + ".bak").type() != fs::file_type::not_found);
    EXPECT_TRUE(log.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepoFoldersOddFile, ::testing::ValuesIn(test_support::kOddFiles),
                         test_support::odd_file_case_name);

TEST_F(RepoFolders, AFailedSaveIsLoggedAndTheListStillChanges) {
    // The data folder's place is taken by a file.
    test_support::write_file(*m_place.data_folder, "x");
    pick("/home/u/a");
    EXPECT_EQ(picked_folders(state, m_place), std::vector<std::string>{"/home/u/a"});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("local-agent: could not keep the picked folders: ")) << log[0];
}

TEST_F(RepoFolders, PickingAnswersThePathAndRecordsOnlyAResolvableNonSystemFolder) {
    test_support::FakeMainThread::install();
    test_support::FakeDialogs fake;
    DialogWaiter dialogs;
    dialogs.attach(fake);
    const std::string repo = make_repo(m_home + "/picked", "https://github.com/acme/picked");
    fs::create_directory_symlink(repo, m_home + "/link");
    const struct {
        const char* name;
        std::optional<std::string> chosen;
        Json answer;
        std::optional<std::string> recorded;
    } cases[] = {
        {"a folder through a link", m_home + "/link", m_home + "/link", repo},
        {"a system folder", "/usr/share", "/usr/share", std::nullopt},
        {"a folder that is gone", m_home + "/gone", m_home + "/gone", std::nullopt},
        {"cancelled", std::nullopt, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAgentState fresh;
        fs::remove_all(*m_place.data_folder);
        fake.script_folder(c.chosen);
        EXPECT_EQ(pick_repo_dir(fresh, m_place, dialogs, 30s), c.answer);
        const auto list = picked_folders(fresh, m_place);
        EXPECT_EQ(list,
                  c.recorded ? std::vector<std::string>{*c.recorded} : std::vector<std::string>{});
    }
    // A chooser nobody answers in time answers null and records nothing.
    LocalAgentState fresh;
    EXPECT_EQ(pick_repo_dir(fresh, m_place, dialogs, 20ms), nullptr);
    EXPECT_TRUE(fake.answer_open_picker(repo));
    EXPECT_TRUE(picked_folders(fresh, m_place).empty());
}

} // namespace
} // namespace corvantile
