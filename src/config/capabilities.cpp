#include "config/capabilities.hpp"

#include "base/utf8.hpp"
#include "config/commands.hpp"

#include <algorithm>

namespace corvantile {

std::string acl_refusal(std::string_view command_key) {
    // The key is the page's text: quoted whole, escaped, so that a NUL or a line break in it
    // neither cuts the sentence (it reaches the page as a C string) nor forges a second line.
    return "Command " + utf8::escape_controls(command_key) + " not allowed by ACL";
}

CapabilityTable CapabilityTable::build(std::string remote_origin) {
    CapabilityTable table;
    table.m_remote_origin = std::move(remote_origin);
    const std::string window(kMainWindowLabel);
    for (auto name : kOwnCommands) {
        auto& grants = table.m_allowed[std::string(name)];
        // A command open to both origins has its local grant first.
        if (std::find(kLocalOriginCommands.begin(), kLocalOriginCommands.end(), name) !=
            kLocalOriginCommands.end())
            grants.push_back({Grant::Origin::Local, window});
        grants.push_back({Grant::Origin::Remote, window});
    }
    for (auto name : {kWindowStartDrag, kWindowToggleMaximize}) {
        auto& grants = table.m_allowed[std::string(name)];
        grants.push_back({Grant::Origin::Local, window});
        grants.push_back({Grant::Origin::Remote, window});
    }
    return table;
}

const std::vector<Grant>* CapabilityTable::grants_for(std::string_view command_key) const {
    auto it = m_allowed.find(command_key);
    return it == m_allowed.end() ? nullptr : &it->second;
}

bool CapabilityTable::origin_matches(const Grant& grant, const CallSource& source) const {
    auto url = Url::parse(source.page_url);
    if (!url)
        return false;
    if (grant.origin == Grant::Origin::Local)
        return url->scheme() == kLocalScheme;
    // The exact origin: scheme, host and port; user information, path, query and fragment
    // may be anything.
    const std::string origin = url->origin();
    return origin != "null" && origin == m_remote_origin;
}

Result<void> CapabilityTable::check(std::string_view command_key, const CallSource& source) const {
    if (const auto* grants = grants_for(command_key)) {
        for (const auto& grant : *grants)
            if (grant.window_label == source.window_label && origin_matches(grant, source))
                return {};
    }
    return make_error(acl_refusal(command_key));
}

} // namespace corvantile
