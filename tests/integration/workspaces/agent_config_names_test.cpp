/*
 * Pins down two different rules for the same list of names. is_agent_config_name() judges a single
 * name and ignores case and trailing dots, while holds_agent_config() looks in a folder and counts
 * exact names only. The folder tests work on real entries in a temporary folder made for each
 * test.
 */
#include "workspaces/agent_config_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {
namespace {

TEST(AgentConfigNames, TheNameMatcherFoldsCaseAndTrailingDotsOnly) {
    // ".MCP.json.." loses its two last dots and its capitals and becomes ".mcp.json". Dots
    // elsewhere stay, so "..git" and ".git.x" differ from ".git", and a slash is not dropped.
    const struct {
        std::string name;
        bool matches;
    } cases[] = {
        {".claude", true}, {".Claude", true},      {".CLAUDE", true},   {".git", true},
        {".git.", true},   {".git...", true},      {".mcp.json", true}, {".MCP.json..", true},
        {".vscode", true}, {".clinerules", true},  {".husky", true},    {".pi", true},
        {"claude", false}, {".gitignore", false},  {".git.x", false},   {"..git", false},
        {".mcp", false},   {".mcp.json.x", false}, {" .git", false},    {"", false},
        {".", false},      {"..", false},          {".claude/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_agent_config_name(c.name), c.matches);
    }
    // A listed name that its own matcher rejects would fail here.
    for (std::string_view name : kAgentConfigNames)
        EXPECT_TRUE(is_agent_config_name(name)) << name;
}

class HoldsAgentConfig : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "cv-config-XXXXXX";
        // mkdtemp writes the final name over the X's, so the string must be writable and is read
        // only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string m_folder;
};

TEST_F(HoldsAgentConfig, AnyEntryOfAnExactNameInTheFolderItselfCounts) {
    EXPECT_FALSE(holds_agent_config(m_folder));
    // Look-alikes and entries deeper down do not count.
    ::close(::open((m_folder + "/.gitignore").c_str(), O_CREAT | O_WRONLY, 0600));
    ::close(::open((m_folder + "/claude").c_str(), O_CREAT | O_WRONLY, 0600));
    ::close(::open((m_folder + "/.Claude").c_str(), O_CREAT | O_WRONLY, 0600));
    ::mkdir((m_folder + "/sub").c_str(), 0700);
    ::mkdir((m_folder + "/sub/.git").c_str(), 0700);
    // ".Claude" is there and does not count, although the name matcher accepts it.
    EXPECT_FALSE(holds_agent_config(m_folder));

    // The dangling link counts too, so the entry must be looked at without following it.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }},
        {"a file",
         [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }},
        {"a link to nothing",
         [](const std::string& p) { (void)::symlink("/nonexistent", p.c_str()); }},
    };
    for (std::string_view name : {".claude", ".mcp.json", ".vscode"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " as " + c.name);
            const std::string path = m_folder + "/" + std::string(name);
            c.make(path);
            EXPECT_TRUE(holds_agent_config(m_folder));
            // Removes a link itself, not its target, and leaves the folder ready for the next
            // case.
            std::filesystem::remove_all(path);
            EXPECT_FALSE(holds_agent_config(m_folder));
        }
    }
    // A missing folder gives false, not an exception.
    EXPECT_FALSE(holds_agent_config(m_folder + "/missing"));
}

} // namespace
} // namespace corvantile
