#pragma once

#include "base/result.hpp"
#include "updates/release_version.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantile {

// The file name of the executable inside a version folder: <version>/bin/corvantile.
inline constexpr std::string_view kExecutableName = "corvantile";

// An installation the updater can replace: the running executable is
// <root>/versions/<version>/bin/corvantile, <root>/current is a link to that version folder,
// and the user owns <root> and may write there. A package-manager installation is none of
// these, and has no updater.
struct InstallLayout {
    std::string root; // without links: every path below it is the installation's own
    ReleaseVersion running;
};

// The layout around `executable` (the running executable's path), or why there is none.
Result<InstallLayout> detect_install_layout(const std::string& executable);

// What a launcher entry (the open-at-login item among them) runs: inside a user installation
// <root>/current/bin/corvantile, so that it starts whichever version is current after an
// update; elsewhere `executable` itself.
std::string launcher_executable(const std::string& executable);

// Caps on an update archive's contents.
struct ExtractLimits {
    std::size_t max_entries = 20'000;
    std::size_t max_bytes = std::size_t{2} << 30;
};

// Unpacks a .tar.gz held in memory into the folder `destination` (which exists, and has no
// link in its path). Only folders, regular files and links that stay inside `destination` are
// written; an absolute name, a ".." step, a link leading out, a hard link, a device or any
// write through a link refuses the whole archive (whatever was written stays for the caller
// to remove). Modes keep the owner's bits and the read and execute bits of others, never
// set-id bits.
Result<void> extract_update_archive(std::string_view archive, const std::string& destination,
                                    const ExtractLimits& limits = {});

// Installs a verified archive as `version` beside the running one: unpacked into
// versions/<version>.partial, its bin/corvantile checked to be an executable regular file,
// every file and folder of it written to the disk, renamed to versions/<version> (versions/
// written to the disk), and `current` switched to it in one rename (the root written to the
// disk). The running version and the one `current` named before stay; every other entry of
// versions/ is removed. Returns the new executable's path. Any thread; one install at a time.
Result<std::string> install_update_archive(const InstallLayout& layout,
                                           const ReleaseVersion& version, std::string_view archive);

} // namespace corvantile
