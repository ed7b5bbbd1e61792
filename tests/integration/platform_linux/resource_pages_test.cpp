#include "platform/linux/resource_pages.hpp"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" const unsigned char* corvantile_fixture_bundle(std::size_t* size);
extern "C" unsigned char* corvantile_fixture_written_bundle(std::size_t* size);

namespace corvantile::platform::linux_desktop {
namespace {

constexpr std::size_t kPage = 4096;

unsigned char expected_byte(std::size_t i) {
    return static_cast<unsigned char>((i * 131 + i / 4096 + 7) & 0xff);
}

// How many of the pages of [bytes, bytes + size) this process maps now: the page map's
// "present" bit, which every process may read of itself.
std::size_t mapped_pages(const unsigned char* bytes, std::size_t size) {
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t mapped = 0;
    const auto first = reinterpret_cast<std::uintptr_t>(bytes) / kPage;
    for (std::size_t page = 0; page < size / kPage; ++page) {
        std::uint64_t entry = 0;
        if (::pread(fd, &entry, sizeof entry, off_t((first + page) * sizeof entry)) ==
                ssize_t(sizeof entry) &&
            (entry >> 63))
            ++mapped;
    }
    ::close(fd);
    return mapped;
}

// Reads every byte, as a lookup into the bundle would, and says whether all are as built.
bool reads_as_built(const unsigned char* bytes, std::size_t size) {
    bool same = true;
    for (std::size_t i = 0; i < size; ++i)
        same &= (*static_cast<const volatile unsigned char*>(bytes + i) == expected_byte(i));
    return same;
}

TEST(ResourcePages, AReadBundleIsNoLongerMappedAndReadsTheSameAfterwards) {
    std::size_t size = 0;
    const unsigned char* bundle = corvantile_fixture_bundle(&size);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bundle) % kPage, 0u);
    ASSERT_TRUE(reads_as_built(bundle, size));
    ASSERT_EQ(mapped_pages(bundle, size), size / kPage);

    EXPECT_GE(release_resource_bundle_pages(), size);
    EXPECT_EQ(mapped_pages(bundle, size), 0u);

    // Read again: the file's bytes come back, and a second release finds them again.
    EXPECT_TRUE(reads_as_built(bundle, size));
    EXPECT_EQ(mapped_pages(bundle, size), size / kPage);
    release_resource_bundle_pages();
    EXPECT_EQ(mapped_pages(bundle, size), 0u);
    EXPECT_TRUE(reads_as_built(bundle, size));
}

TEST(ResourcePages, ABundleWrittenAtRunTimeKeepsWhatWasWritten) {
    std::size_t size = 0;
    unsigned char* bundle = corvantile_fixture_written_bundle(&size);
    for (std::size_t i = 0; i < size; i += kPage)
        bundle[i] = static_cast<unsigned char>(~expected_byte(i));

    release_resource_bundle_pages();

    for (std::size_t i = 0; i < size; i += kPage)
        ASSERT_EQ(bundle[i], static_cast<unsigned char>(~expected_byte(i))) << "page " << i / kPage;
    EXPECT_EQ(mapped_pages(bundle, size), size / kPage);
}

} // namespace
} // namespace corvantile::platform::linux_desktop
