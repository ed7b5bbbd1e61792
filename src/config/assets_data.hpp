#pragma once

#include <cstddef>

namespace corvantile::assets_data {

// One built-in asset as stored in the executable: Brotli-compressed bytes and the size they
// expand to.
struct StoredAsset {
    const char* key;
    const unsigned char* packed;
    std::size_t packed_size;
    std::size_t size;
};

extern const StoredAsset kAssets[];
extern const std::size_t kAssetCount;

} // namespace corvantile::assets_data
