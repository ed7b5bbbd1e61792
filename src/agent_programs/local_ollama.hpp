#pragma once

#include <string_view>

namespace corvantile {

// A local Ollama server is always addressed here.
inline constexpr std::string_view kOllamaAddress = "http://127.0.0.1:11434";
// Its OpenAI-compatible base.
inline constexpr std::string_view kOllamaOpenAiBase = "http://127.0.0.1:11434/v1";
// Ollama needs no key; programs that insist on one are given these placeholders.
inline constexpr std::string_view kOllamaPlaceholderKey = "pexnic";
inline constexpr std::string_view kOpenclawOllamaPlaceholderKey = "pexnic-vorad";

} // namespace corvantile
