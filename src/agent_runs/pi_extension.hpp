#pragma once

#include <string_view>

namespace corvantile {

// The TypeScript extension handed to Pi with "-e" (the same bytes for every run). It reads
// its settings from the run's environment: CV_OLLAMA_HOST registers a local Ollama as
// provider "ollama" with the models that server lists; CV_MCP_URL registers the workspace's
// MCP server "corvantile", whose token Pi expands from CORVANTILE_TOKEN. Nothing is written
// to Pi's own settings.
std::string_view pi_run_extension();

} // namespace corvantile
