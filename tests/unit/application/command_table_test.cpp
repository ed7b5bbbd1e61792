#include "application/install_subsystems.hpp"
#include "commands/dispatcher.hpp"
#include "config/commands.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvantile {
namespace {

// The table a real launch builds: this build's subsystems, each registering its commands the
// way run_application has them do. Exactly the 34 own commands, and every one of them reaches
// its task (no name is turned away before the table is asked).
TEST(CommandTable, TheLaunchRegistersExactlyTheOwnCommandsAndDispatchesEach) {
    LaunchState state;
    install_subsystems(state.subsystems);
    std::vector<std::string> started;
    Dispatcher dispatcher([&started](std::string name, std::function<void()>) {
        started.push_back(std::move(name));
    });
    register_subsystem_commands(dispatcher, state);

    const auto registered = dispatcher.registered();
    EXPECT_EQ(registered.size(), kOwnCommands.size());
    EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()),
              std::set<std::string>(kOwnCommands.begin(), kOwnCommands.end()));

    for (auto name : kOwnCommands)
        EXPECT_TRUE(dispatcher.dispatch(Invoke{std::string(name), Json::object(), {}, {}})) << name;
    EXPECT_EQ(started.size(), kOwnCommands.size());
    EXPECT_FALSE(dispatcher.dispatch(Invoke{"window|close", Json::object(), {}, {}}));
}

} // namespace
} // namespace corvantile
