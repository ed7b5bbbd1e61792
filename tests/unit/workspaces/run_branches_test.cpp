/*
 * Checks the hash behind worktree folders, the paths built from it and the rules for branch names.
 * The hash function is first compared with known values; the path test then shows the repository
 * hash and the branch name forming the last two folders. Two tables set the limits for run
 * branches and for default branches.
 */
#include "workspaces/run_branches.hpp"
#include "workspaces/siphash13.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

// SipHash reads 8-byte words and puts the leftover bytes in a final word with the length. Inputs
// of 1, 7, 8, 9, 15, 16 and 17 bytes fall on and beside those edges.
TEST(SipHash13, MatchesAnIndependentImplementationAcrossWordBoundaries) {
    // Python's own bytes hash is SipHash-1-3, and with PYTHONHASHSEED=0 its keys are zero:
    //   PYTHONHASHSEED=0 python3 -c 'print(format(hash(b"abcdefgh") & (2**64-1), "016x"))'
    const struct {
        std::string_view bytes;
        std::uint64_t hash;
    } cases[] = {
        {"a", 0x407448d2b89b1813},
        {"abcdefg", 0x6db12aae9070f506},
        {"abcdefgh", 0x3f7b849c0b8e35ea},
        {"abcdefghi", 0xf89b34a3d11eb6e5},
        {"0123456789abcde", 0x26f4d862282d8fcb},
        {"0123456789abcdef", 0x1d42b30f7e060c24},
        {"0123456789abcdefg", 0x3323a4f8b8d9776b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(siphash13(0, 0, c.bytes), c.hash);
    }
}

TEST(WorktreePath, IsFiledUnderTheRepositoryPathsHashWhateverItsSpelling) {
    const RunBranchPlace place{"/home/u/.local/share/com.corvantile.desktop"};
    // The repository hash is written as 16 hex digits, and the "/" in "feature/x" becomes "-", so
    // the branch takes one folder, not two nested ones.
    const std::string folder =
        "/home/u/.local/share/com.corvantile.desktop/worktrees/35a5ea136608c07f/feature-x";
    // A trailing slash, a doubled slash and a "." in the middle leave the path's components
    // unchanged, so all three spellings must share one folder.
    for (const char* spelling : {"/Users/dev/repo", "/Users/dev/repo/", "//Users/./dev/repo"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(repository_path_hash(spelling), 0x35a5ea136608c07fu);
        auto path = worktree_path(place, spelling, "feature/x");
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, folder);
    }
    // The counter keeps where the components break: the same bytes cut otherwise differ.
    EXPECT_NE(repository_path_hash("/Users/dev/repo"), repository_path_hash("/Usersdev/repo"));
    EXPECT_NE(repository_path_hash("/Users/dev/repo"), repository_path_hash("/Users/dev/repo/x"));
    // A leading "." of a relative path is part of it.
    EXPECT_NE(repository_path_hash("./repo"), repository_path_hash("repo"));

    // Without an app data folder the call has to fail, not return a path that lacks its base.
    auto unknown = worktree_path(RunBranchPlace{}, "/Users/dev/repo", "feature/x");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no app data dir: the home folder is not known");
}

TEST(RunBranchNames, OnlyNamesGitReadsAsABranchOfItsOwnFolder) {
    const struct {
        // A std::string, not a char pointer, so that a name can contain a NUL. The explicit length
        // 12 keeps "main", the NUL and "--force" together; without it the name would end at "main"
        // and pass.
        std::string name;
        bool usable;
    } cases[] = {
        {"feature/run-42", true},
        {"a", true},
        {std::string(200, 'b'), true},
        {"v1.2/x_y", true},
        {"", false},
        {std::string(201, 'b'), false},
        {"-x", false},
        {"/x", false},
        {"x/", false},
        {"x.lock", false},
        {"a..b", false},
        {"a//b", false},
        {"a@{1}", false},
        {"a b", false},
        {"a~1", false},
        {"a^", false},
        {"a:b", false},
        {"a*", false},
        {"a?", false},
        {"a[", false},
        {"a\\b", false},
        {"caf\xc3\xa9", false},
        {"a\tb", false},
        {std::string("main\0--force", 12), false},
        // Its folder would be the hash folder that holds the repository's other worktrees.
        {".", false},
        {".x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length limit lies between the rows of 200 and 201 characters.
        EXPECT_EQ(is_usable_branch_name(c.name), c.usable);
    }
}

// Default branches have a tighter limit than run branches: 120 characters pass and 121 do not.
TEST(DefaultBranchNames, OnlyPlainNames) {
    const struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"main", true},
        {"release/v1.2_3", true},
        {std::string(120, 'm'), true},
        {"", false},
        {std::string(121, 'm'), false},
        {"-main", false},
        {"ma in", false},
        {"main@x", false},
        {std::string("main\0x", 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_usable_default_branch(c.name), c.usable);
    }
}

} // namespace
} // namespace corvantile
