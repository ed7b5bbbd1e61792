#include "base/version.hpp"

// The build names the version (the project's, or another for a second executable made from the
// same objects); an object without one is a build error, not a silent default.
#ifndef CORVANTILE_VERSION_TEXT
#error "CORVANTILE_VERSION_TEXT is not defined"
#endif

namespace corvantile {
// Constant-initialized: readable from any static constructor and from the panic handler.
constinit const std::string_view kVersion = CORVANTILE_VERSION_TEXT;
} // namespace corvantile
