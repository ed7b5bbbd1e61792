#pragma once

#include <string_view>

namespace corvantile {

// Whether a text can be handed to a program as a model id: 1 to 64 bytes, the first a
// lower-case ASCII letter, the others ASCII letters, digits, "-", ".", "/", ":" or "_". Such an
// id needs no quoting anywhere the desktop writes it (arguments, TOML, YAML, JSON).
bool is_usable_model_id(std::string_view text);

} // namespace corvantile
