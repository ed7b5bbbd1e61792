/*
 * Checks how the text of a machine-info file is reduced to a display name, and that the local
 * computer name falls back to the system's host name when the file is missing or gives an empty
 * one.
 */
#include "platform/computer_name.hpp"

#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace corvantile {
namespace {

TEST(ComputerName, MachineInfoGivesItsPrettyHostnameUnquoted) {
    // An assignment without a value gives an empty string and a missing key gives none. The
    // fallback must treat both as no name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"PRETTY_HOSTNAME=Ada desk\n", "Ada desk"},
        {"PRETTY_HOSTNAME=\"Ada's \\\"big\\\" desk\"\n", "Ada's \"big\" desk"},
        {"PRETTY_HOSTNAME='Ada \"A\" desk'", "Ada \"A\" desk"},
        {"  PRETTY_HOSTNAME = Desk \t\n", "Desk"},
        {"PRETTY_HOSTNAME=\"  kept  \"", "  kept  "},
        {"PRETTY_HOSTNAME=a\\ b", "a b"},
        {"ICON_NAME=computer\nCHASSIS=laptop\n", std::nullopt},
        {"# PRETTY_HOSTNAME=comment\n", std::nullopt},
        {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
        {"PRETTY_HOSTNAME=\n", ""},
        {"PRETTY_HOSTNAMES=no\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ(machine_info_pretty_hostname(text), name) << text;
}

TEST(ComputerName, TheLocalNameIsMachineInfoElseTheHostName) {
    // The buffer is zeroed and one byte is held back from the call, so the name is terminated even
    // if it fills the space given.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    test_support::TempDir dir;
    const std::string file = dir.path() + "/machine-info";
    EXPECT_EQ(local_computer_name(file), host);
    test_support::write_file(file, "PRETTY_HOSTNAME=\"\"\n");
    EXPECT_EQ(local_computer_name(file), host);
    test_support::write_file(file, "PRETTY_HOSTNAME=\"Ada's desk\"\n");
    EXPECT_EQ(local_computer_name(file), "Ada's desk");
}

} // namespace
} // namespace corvantile
