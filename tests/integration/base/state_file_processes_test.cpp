#include "base/child_process.hpp"
#include "base/state_file.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvantile {
namespace {

namespace fs = std::filesystem;

constexpr int kSavesPerWriter = 1500;

// A text the writer child made, whole: "<length>\n<body>\nEND" with the body that long.
bool is_whole(const std::string& text) {
    const auto newline = text.find('\n');
    if (newline == std::string::npos || !text.ends_with("\nEND"))
        return false;
    const std::size_t length = std::stoul(text.substr(0, newline));
    return text.size() == newline + 1 + length + 4;
}

// Two real processes save one file as fast as they can while this one reads it: each used to
// unlink the other's temporary file and rename a half-written one into place (about one read
// in nine was empty). Every read must find a whole file, whichever writer's it is.
TEST(StateFileProcesses, TwoWritersNeverTearTheFileForAReader) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/remote-access.json";
    ASSERT_TRUE(write_state_file(path, "1\nx\nEND").ok());

    std::vector<Child> writers;
    for (const char* tag : {"first", "second"}) {
        ChildCommand command(STATE_WRITER_CHILD);
        command.args({path, tag, std::to_string(kSavesPerWriter)});
        auto child = Child::spawn(command);
        ASSERT_TRUE(child) << child.error();
        writers.push_back(std::move(child.value()));
    }

    int reads = 0, torn = 0;
    std::string first_torn;
    auto running = [&] {
        bool any = false;
        for (auto& writer : writers) {
            auto status = writer.try_wait();
            any = any || (status.ok() && !status.value());
        }
        return any;
    };
    while (running()) {
        std::string text;
        const auto read = read_state_file(path, text);
        ++reads;
        if (read != StateFileRead::Found || !is_whole(text)) {
            if (torn++ == 0)
                first_torn = text.substr(0, 64);
        }
    }
    for (auto& writer : writers) {
        auto status = writer.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success());
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads; the first began: " << first_torn;
    std::string text;
    ASSERT_EQ(read_state_file(path, text), StateFileRead::Found);
    EXPECT_TRUE(is_whole(text));
    // Every writer renamed or removed its own temporary files.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"remote-access.json"});
    RecordProperty("reads", reads);
}

} // namespace
} // namespace corvantile
