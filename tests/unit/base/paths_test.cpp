/*
 * Tests comparing paths by their components instead of their spelling, and the set and map that
 * use the same idea for their keys. The comparison works on the text: it drops empty and inner "."
 * parts but does not resolve "..".
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

struct PathPair {
    const char* a;
    const char* b;
    bool equal;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathPair. It makes the parameter readable in test output.
void PrintTo(const PathPair& c, std::ostream* os) {
    *os << '"' << c.a << "\" vs \"" << c.b << '"';
}

class PathsEqual : public testing::TestWithParam<PathPair> {};

// Both orders are tried because equality has to be symmetric.
TEST_P(PathsEqual, ComparesComponents) {
    const auto& c = GetParam();
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(paths_equal(c.b, c.a), c.equal);
}

// A leading "." in a relative path counts as a component, so "./a" differs from "a", while "/./a"
// equals "/a". With ".." kept, /a/../b is not /b, as the two can differ when a is a link. Case
// matters.
INSTANTIATE_TEST_SUITE_P(
    Table, PathsEqual,
    testing::Values(PathPair{"/a/b", "/a/b", true}, PathPair{"/a//b", "/a/b", true},
                    PathPair{"/a/b/", "/a/b", true}, PathPair{"/a/b//", "/a//b", true},
                    PathPair{"/a/./b", "/a/b", true}, PathPair{"/./a", "/a", true},
                    PathPair{"/a/.", "/a", true}, PathPair{"a/./b/.", "a/b", true},
                    PathPair{"./a", "a", false}, PathPair{"./a", ".//a/", true},
                    PathPair{"./a/./b", "./a/b", true}, PathPair{".", "./", true},
                    PathPair{".", "", false}, PathPair{"/a/../b", "/b", false},
                    PathPair{"/a/../b", "/a/../b/", true}, PathPair{"/A/b", "/a/b", false},
                    PathPair{"/a/b", "a/b", false}, PathPair{"/", "//", true},
                    PathPair{"/", "/.", true}, PathPair{"", "", true},
                    PathPair{"a/.b", "a/b", false}, PathPair{"/a/b c", "/a/b c/", true}));

// The result is true when the path was already there, the opposite of what std::set reports.
TEST(PathSet, InsertKeepsTheFirstSpelling) {
    PathSet set;
    EXPECT_FALSE(path_set_insert(set, "/home/u/repo/"));
    EXPECT_TRUE(path_set_insert(set, "/home/u//repo"));
    EXPECT_TRUE(path_set_insert(set, "/home/u/./repo"));
    EXPECT_FALSE(path_set_insert(set, "/home/u/repo2"));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains("/home/u/repo"));
    auto paths = set.paths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/home/u/repo/"), paths.end());
    EXPECT_TRUE(set.erase("/home/u/repo"));
    EXPECT_FALSE(set.contains("/home/u/repo/"));
}

// Setting an equal path under another spelling replaces the value and adds no entry. A parent of a
// stored path is not found.
TEST(PathMap, LooksUpBySameComponents) {
    PathMap<std::string> map;
    map.set("/data/worktrees/abc/feature-x", "/src/repo");
    ASSERT_NE(map.find("/data/worktrees/abc/feature-x/"), nullptr);
    EXPECT_EQ(*map.find("/data//worktrees/abc/./feature-x"), "/src/repo");
    EXPECT_EQ(map.find("/data/worktrees/abc"), nullptr);
    map.set("/data/worktrees/abc/feature-x/", "/src/other");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(*map.find("/data/worktrees/abc/feature-x"), "/src/other");
}

} // namespace
} // namespace corvantile
