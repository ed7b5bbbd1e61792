#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvantile {

// The fourteen coding-agent programs. The order is the numbering that the per-program tables
// use, so it must not change.
enum class Harness : std::uint8_t {
    claude,
    codex,
    grok,
    hermes,
    opencode,
    qwen,
    omp,
    pool,
    dsh,
    pi,
    droid,
    openclaw,
    copilot,
    cline,
};

inline constexpr std::array<Harness, 14> kAllHarnesses = {
    Harness::claude, Harness::codex,    Harness::grok,    Harness::hermes, Harness::opencode,
    Harness::qwen,   Harness::omp,      Harness::pool,    Harness::dsh,    Harness::pi,
    Harness::droid,  Harness::openclaw, Harness::copilot, Harness::cline,
};

// The program's id: its JSON value and the file name of its executable.
std::string_view harness_id(Harness harness);

// The name the approval dialog shows ("Claude Code", "Qwen Code", ...).
std::string_view harness_display_name(Harness harness);

// How freely a run's program may act.
enum class PermissionMode : std::uint8_t { manual, acceptEdits, auto_, bypassPermissions };

inline constexpr std::array<PermissionMode, 4> kAllPermissionModes = {
    PermissionMode::manual, PermissionMode::acceptEdits, PermissionMode::auto_,
    PermissionMode::bypassPermissions};

std::string_view permission_mode_name(PermissionMode mode);

// Reasoning effort, passed to the programs under its own name.
enum class Effort : std::uint8_t { low, medium, high, xhigh, max };

inline constexpr std::array<Effort, 5> kAllEfforts = {Effort::low, Effort::medium, Effort::high,
                                                      Effort::xhigh, Effort::max};

std::string_view effort_name(Effort effort);

// Page decoding of the three enumerations. Two forms are accepted: the value's name as a
// string, or an object with that name as its one key and null as its value. Errors are the
// sentences the page sees inside the argument error.
Result<Harness> harness_from_page_json(const Json& value);
Result<PermissionMode> permission_mode_from_page_json(const Json& value);
Result<Effort> effort_from_page_json(const Json& value);

} // namespace corvantile
