#pragma once

#include "base/result.hpp"
#include "base/url.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// Where a page call comes from, as the bridge learned it: the window's label and the address
// of the calling document, captured by the bridge's own script when the document started.
struct CallSource {
    std::string window_label;
    std::string page_url;
};

// One grant of a command: to the local origin (the built-in assets) or to the remote origin
// (the web application), in windows whose label matches.
struct Grant {
    enum class Origin { Local, Remote };
    Origin origin;
    std::string window_label;
};

// Which command the page may call, from which window and which origin. Built once at start-up
// and never changed; any thread may read it.
class CapabilityTable {
public:
    // The table for a web application at `remote_origin` ("https://host[:port]").
    static CapabilityTable build(std::string remote_origin);

    // Allowed, or refused with "Command <key> not allowed by ACL". The key is the command as
    // the page sent it (an own command's name or a framework command's "group|name"), with
    // utf8::escape_controls applied.
    Result<void> check(std::string_view command_key, const CallSource& source) const;

    const std::vector<Grant>* grants_for(std::string_view command_key) const;
    std::size_t size() const { return m_allowed.size(); }

private:
    bool origin_matches(const Grant& grant, const CallSource& source) const;

    std::string m_remote_origin;
    std::map<std::string, std::vector<Grant>, std::less<>> m_allowed;
};

// The refusal sentence for a command key.
std::string acl_refusal(std::string_view command_key);

} // namespace corvantile
