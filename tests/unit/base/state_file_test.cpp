#include "base/state_file.hpp"

#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvantile;

TEST(StateFile, ReplacesWholeFileAtOwnerOnlyMode) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/state.json";
    test_support::write_file(path, "old contents that are longer");
    ASSERT_TRUE(write_state_file(path, "{}\n").ok());
    EXPECT_EQ(test_support::read_file(path), "{}\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(StateFile, StaleTempFileAndPlantedLinkDoNotRedirectTheWrite) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/state.json";
    const std::string victim = dir.path() + "/victim";
    test_support::write_file(victim, "keep");
    // A link planted where the temp file goes must not be followed.
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_TRUE(write_state_file(path, "new").ok());
    EXPECT_EQ(test_support::read_file(victim), "keep");
    EXPECT_EQ(test_support::read_file(path), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}

TEST(StateFile, MissingFolderFailsWithASentence) {
    test_support::TempDir dir;
    auto result = write_state_file(dir.path() + "/missing/state.json", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("cannot create"), std::string::npos);
}
