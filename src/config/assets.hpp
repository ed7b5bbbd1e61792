#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace corvantile {

// The files of the local origin, built into the executable: "/index.html" (the start page)
// and "/fonts/inter-latin-wght-normal.woff2". Decompresses on every call (nothing is kept);
// nothing for any other key. Any thread.
std::optional<std::vector<unsigned char>> lookup_asset(std::string_view key);

// The table key for the path of a request on the local origin: the root ("/", or no path at
// all) is the start page "/index.html"; any other path is its own key.
std::string_view asset_key_for_path(std::string_view request_path);

// The MIME type the local origin serves a key with.
std::string_view asset_mime_type(std::string_view key);

} // namespace corvantile
