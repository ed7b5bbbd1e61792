#include "base/child_process.hpp"
#include "base/instance_lock.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace corvantile {
namespace {

bool held_elsewhere(const Result<std::variant<UniqueFd, HeldElsewhere>>& taken) {
    return taken.ok() && std::holds_alternative<HeldElsewhere>(taken.value());
}

// Exit status of flock(1) trying the lock at `path` without waiting: 0 when it got it, 7
// when another process holds it.
int other_process_tries(const std::string& path) {
    ChildCommand command("flock");
    command.args({"-n", "-E", "7", path, "true"});
    auto child = Child::spawn(command);
    EXPECT_TRUE(child) << child.error();
    if (!child)
        return -1;
    auto status = child->wait();
    return status && status->code ? *status->code : -1;
}

TEST(InstanceLock, OneHolderAtATimeAndFreeOnceItsDescriptorCloses) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/instance.lock";
    auto first = take_instance_lock(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<UniqueFd>(*first));
    // Another process, and another opening of the file in this one, are refused at once.
    EXPECT_EQ(other_process_tries(path), 7);
    EXPECT_TRUE(held_elsewhere(take_instance_lock(dir.path())));

    std::get<UniqueFd>(first.value()).reset();
    EXPECT_EQ(other_process_tries(path), 0);
    auto again = take_instance_lock(dir.path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<UniqueFd>(*again));
}

TEST(InstanceLock, ALinkOrAFolderAtTheNameIsNotUsed) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/instance.lock";
    const std::string elsewhere = dir.path() + "/elsewhere";
    test_support::write_file(elsewhere, "");
    ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    EXPECT_FALSE(take_instance_lock(dir.path()));
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(take_instance_lock(dir.path()));
}

} // namespace
} // namespace corvantile
