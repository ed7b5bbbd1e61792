// A library with resource bundle sections of its own, as the toolkit's are made: one read-only,
// which may be released and read again, and one written at run time, which must keep what was
// written.
#include <array>
#include <cstddef>

namespace {

constexpr std::size_t kBundleSize = 16 * 4096;

constexpr std::array<unsigned char, kBundleSize> pattern() {
    std::array<unsigned char, kBundleSize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + i / 4096 + 7) & 0xff);
    return bytes;
}

__attribute__((section(".gresource.corvantile_fixture"), aligned(4096), used))
const std::array<unsigned char, kBundleSize>
    read_only_bundle = pattern();

__attribute__((section(".gresource.corvantile_fixture_written"), aligned(4096), used))
std::array<unsigned char, kBundleSize>
    written_bundle = pattern();

} // namespace

extern "C" __attribute__((visibility("default"))) const unsigned char*
corvantile_fixture_bundle(std::size_t* size) {
    *size = read_only_bundle.size();
    return read_only_bundle.data();
}

extern "C" __attribute__((visibility("default"))) unsigned char*
corvantile_fixture_written_bundle(std::size_t* size) {
    *size = written_bundle.size();
    return written_bundle.data();
}
