#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <string>
#include <variant>

namespace corvantile {

// Another process of this user holds the instance lock: this one is a second instance.
struct HeldElsewhere {};

// Takes the lock that makes one instance per user: an exclusive advisory lock on
// "instance.lock" in `folder` (the user's private folder). The session bus makes the
// application unique only where a bus is reachable; without one, two instances would write
// the same state files and share the same run files. The lock lasts while the descriptor
// stays open (never inherited by children) and goes with the process however it ends.
// Answers the descriptor to keep, HeldElsewhere, or a sentence when the lock file cannot be
// used (the launch then goes on without it). Never blocks. Main thread, at start-up.
Result<std::variant<UniqueFd, HeldElsewhere>> take_instance_lock(const std::string& folder);

// What a second instance that could not reach the first says before it ends.
inline constexpr const char* kAlreadyRunning =
    "Corvantile is already running for this user, and this launch could not reach it (no "
    "session bus?) to show its window: this launch ends.";

// Takes the lock in the user's private folder. A launch that finds it held says
// kAlreadyRunning on standard error and in the log and ends with status 1; a lock that cannot
// be taken for another reason is logged and the launch goes on (an invalid descriptor). The
// caller keeps the descriptor for as long as the process lives. Main thread, once, before
// set-up.
UniqueFd claim_single_instance();

} // namespace corvantile
