#pragma once

#include <functional>
#include <string_view>

namespace corvantile {

// Where the effect carriers of this folder write their log lines; tests pass their own.
using LogSink = std::function<void(std::string_view line)>;

// The application log (write_shell_log).
LogSink shell_log_sink();

} // namespace corvantile
