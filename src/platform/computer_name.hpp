#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The name the user gave this computer. Any thread; blocks for at most a short time limit and
// never starts a program.
class ComputerName {
public:
    virtual ~ComputerName() = default;
    // The name as the system has it (not trimmed, possibly empty).
    virtual std::string computer_name() = 0;
};

// PRETTY_HOSTNAME from the text of /etc/machine-info (an environment-style file: KEY=value
// lines, the value possibly in single or double quotes, "\" escaping in double quotes and
// unquoted values, "#" comments); none when it has no such line.
std::optional<std::string> machine_info_pretty_hostname(std::string_view text);

// PRETTY_HOSTNAME from the file at `machine_info` when it has a non-empty one, else the host
// name (gethostname); empty when neither gives a name.
std::string local_computer_name(const std::string& machine_info = "/etc/machine-info");

// The desktop's computer name: hostname1's PrettyHostname, else PRETTY_HOSTNAME from
// /etc/machine-info, else the host name. A build without the GUI asks only the last two.
std::unique_ptr<ComputerName> make_computer_name();

} // namespace corvantile
