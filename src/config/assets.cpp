/*
 * Finds a built-in asset by exact key in a linear scan of the table and unpacks it into a fresh
 * buffer; request paths map to keys, and key suffixes to MIME types.
 */
#include "config/assets.hpp"

#include "config/assets_data.hpp"

#include <brotli/decode.h>

namespace corvantile {

std::optional<std::vector<unsigned char>> lookup_asset(std::string_view key) {
    for (std::size_t i = 0; i < assets_data::kAssetCount; ++i) {
        const auto& asset = assets_data::kAssets[i];
        if (key != asset.key)
            continue;
        std::vector<unsigned char> out(asset.size);
        size_t out_size = out.size();
        // The stored size is both the buffer's capacity and the expected result, so data that
        // expands to more or fewer bytes gives nothing instead of a partial file.
        if (BrotliDecoderDecompress(asset.packed_size, asset.packed, &out_size, out.data()) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            out_size != asset.size)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string_view asset_key_for_path(std::string_view request_path) {
    if (request_path.empty() || request_path == "/")
        return "/index.html";
    return request_path;
}

std::string_view asset_mime_type(std::string_view key) {
    if (key.ends_with(".html"))
        return "text/html";
    if (key.ends_with(".woff2"))
        return "font/woff2";
    return "application/octet-stream";
}

} // namespace corvantile
