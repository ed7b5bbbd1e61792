#include "shell/command_table.hpp"

namespace corvantile {

void register_commands(Dispatcher& /*dispatcher*/) {
    // The subsystems' commands are registered here as they are built.
}

} // namespace corvantile
