#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "config/capabilities.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// The application's identifier (also its desktop file's and its bus name's).
inline constexpr std::string_view kAppIdentifier = "com.corvantile.desktop";

struct PackageInfo {
    std::string name;
    int major = 0, minor = 0, patch = 0;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    Url development_address;
    std::string frontend_folder;
    std::vector<std::string> bundle_icons;
    // Plugin name to its settings: "deep-link" and "updater".
    std::map<std::string, Json> plugins;
};

// The built-in description of the application, made once at start-up and read-only after.
struct AppContext {
    AppConfig config;
    PackageInfo package;
    CapabilityTable capabilities;

    // The URL schemes the application answers deep links for.
    std::vector<std::string> deep_link_schemes() const;
    // The update manifest addresses and the update signing key.
    std::vector<std::string> update_endpoints() const;
    std::string update_pubkey() const;
};

// Makes the context from the build's constants. Panics on a constant that does not parse.
AppContext build_app_context();

// The application data folder: $XDG_DATA_HOME/com.corvantile.desktop, else
// ~/.local/share/com.corvantile.desktop. None without a home folder (home_folder).
std::optional<std::string> app_data_folder(const EnvLookup& env = process_env);

// Parses "major.minor.patch" (no pre-release, no build metadata).
std::optional<PackageInfo> parse_semver(std::string_view text);

} // namespace corvantile
