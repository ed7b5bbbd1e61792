// The start-up sweep in the real application: run files an earlier launch left in the private
// temporary folder and in Codex's settings folder are gone once the window is up.
#include "driver.hpp"

#include "base/private_temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace corvantile::gui_test {
namespace {

const std::string kId = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";

void write(const std::string& path) {
    std::ofstream(path) << "left by an earlier launch";
}

TEST(Gui, StartUpSweepRemovesRunFilesAnEarlierLaunchLeft) {
    // The rig's HOME and runtime folder are fresh for this session.
    auto temp = private_temp_dir();
    ASSERT_TRUE(temp) << temp.error();
    const std::string codex = std::string(std::getenv("HOME")) + "/.codex";
    std::filesystem::create_directories(codex);
    const std::string left[] = {
        temp.value() + "/corvantile-prompt-" + kId + ".txt",
        temp.value() + "/corvantile-" + kId + "-pi-run.ts",
        codex + "/corvantile-run-" + kId + ".config.toml",
    };
    for (const auto& path : left)
        write(path);
    const std::string kept[] = {temp.value() + "/notes.txt", codex + "/config.toml"};
    for (const auto& path : kept)
        write(path);

    Driver::run({}, [](Driver&) {
        EXPECT_TRUE(Driver::wait_until([] {
            return count_lines(log_lines(),
                               "local-agent: removed 3 run file(s) left by an earlier launch") == 1;
        }));
    });
    for (const auto& path : left)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

} // namespace
} // namespace corvantile::gui_test
