/*
 * Adapts the shell log writer to the callable LogSink holds.
 */
#include "navigation/log_sink.hpp"

#include "base/log.hpp"

namespace corvantile {

LogSink shell_log_sink() {
    return [](std::string_view line) { write_shell_log(line); };
}

} // namespace corvantile
