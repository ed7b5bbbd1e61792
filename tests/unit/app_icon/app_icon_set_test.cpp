/*
 * Checks that an app icon sent as base64 is stored and applied, that a refused or failed one
 * changes neither the file nor the icon, and that a stored icon is restored at start. set_app_icon
 * gets the text, the file's path and a callback, and Applied records what the callback is given.
 * restore_app_icon works on the stored file through a FakeApp, with a parameterized test for odd
 * files at the icon's name.
 */
#include "app_icon/app_icon.hpp"
#include "app_icon/app_icon_commands.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/odd_files.hpp"
#include "test_support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

namespace corvantile {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using Bytes = std::vector<unsigned char>;

// The eight bytes that open a PNG file. The escape `\x89` ends before the P because P is not a hex
// digit.
const std::string kSignature = "\x89PNG\r\n\x1a\n";

// Standard padded base64 of `bytes`.
std::string base64(const std::string& bytes) {
    // The length libsodium gives includes room for a terminating NUL: 8 bytes need 12 symbols, so
    // it returns 13.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// One entry for each call of the callback, in order; an entry without bytes asks for the packaged
// icon. The callback captures `this`, so the object must outlive it.
struct Applied {
    std::vector<std::optional<Bytes>> icons;
    IconApplier applier() {
        return [this](std::optional<Bytes> bytes) { icons.push_back(std::move(bytes)); };
    }
};

TEST(AppIconSet, RefusalsLeaveTheIconFileAndTheIconAsTheyWere) {
    TempDir dir;
    const std::string path = dir.path() + "/data/app-icon.png";
    std::filesystem::create_directories(dir.path() + "/data");
    write_file(path, kSignature + "old");
    // The first text is also no valid base64, since 5592409 is not a multiple of 4, so its
    // sentence shows that the length is judged first. In `AB==` only the top two bits of B count
    // and the rest must be zero, but B is 000001. A signature with nothing after it is not enough
    // for a PNG.
    const struct {
        const char* name;
        std::optional<std::string> png;
        std::string error;
    } cases[] = {
        {"too long", std::string(5'592'409, 'A'), "app icon of 5592409 base64 bytes refused"},
        {"not base64", "iVBO!w0KGgo=", "app icon is not base64 (invalid byte 33 at offset 4)"},
        {"white space", "iVBO Rw0K", "app icon is not base64 (invalid byte 32 at offset 4)"},
        {"unpadded", "iVBORw0KGgo",
         "app icon is not base64 (invalid length, padding or last symbol)"},
        {"missing padding", "iVBORw0KGgplA",
         "app icon is not base64 (invalid length, padding or last symbol)"},
        {"bits after the last symbol",
         "iVBORw0KGgplAB==", "app icon is not base64 (invalid length, padding or last symbol)"},
        {"a JPEG", base64("\xff\xd8\xff\xe0\x00\x10JFIF"), "app icon is not a PNG"},
        {"only the signature", base64(kSignature), "app icon is not a PNG"},
        {"empty", "", "app icon is not a PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Applied applied;
        auto answer = set_app_icon(c.png, path, applied.applier());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_TRUE(applied.icons.empty());
        // The old icon is compared after each refusal, so a store that emptied or removed the file
        // first would fail here.
        EXPECT_EQ(read_file(path), kSignature + "old");
    }
    Applied applied;
    // The image itself is fine; the missing path alone causes the refusal, and the icon is not
    // applied without being kept.
    auto answer = set_app_icon(base64(kSignature + "new"), std::nullopt, applied.applier());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no app data folder");
    EXPECT_TRUE(applied.icons.empty());
}

TEST(AppIconSet, AnIconIsKeptRenamedIntoPlaceAndApplied) {
    TempDir dir;
    // The folder and its parents are made.
    const std::string path = dir.path() + "/a/b/app-icon.png";
    // The length 6 is given because the text starts with a NUL, where the string would otherwise
    // end. It shows that the bytes pass through whole.
    const std::string png = kSignature + std::string("\0\x01rest", 6);
    Applied applied;
    auto answer = set_app_icon(base64(png), path, applied.applier());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(read_file(path), png);
    // The image is written under the `.partial` name first, and that name must be gone once the
    // icon is in place.
    EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    ASSERT_EQ(applied.icons.size(), 1u);
    EXPECT_EQ(applied.icons[0], Bytes(png.begin(), png.end()));

    // Without an image: the file goes and the packaged icon comes back; again when it is gone.
    for (int i = 0; i < 2; ++i) {
        answer = set_app_icon(std::nullopt, path, applied.applier());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // One call from the store above and one from each of the two removals, the second of which
    // found no file.
    ASSERT_EQ(applied.icons.size(), 3u);
    EXPECT_EQ(applied.icons[1], std::nullopt);
    EXPECT_EQ(applied.icons[2], std::nullopt);
}

TEST(AppIconSet, FileFailuresAreAnsweredAndApplyNothing) {
    TempDir dir;
    // The folder's place is taken by a file.
    write_file(dir.path() + "/taken", "x");
    Applied applied;
    // Only the start of the sentence is compared, because the system's reason follows in the
    // parentheses.
    auto answer = set_app_icon(base64(kSignature + "x"), dir.path() + "/taken/app-icon.png",
                               applied.applier());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("app icon not kept (", 0), 0u) << answer.error();

    // The icon's name is a folder with something in it: it can be neither replaced nor removed.
    const std::string folder_icon = dir.path() + "/app-icon.png";
    // The folder is not empty, so even a call that can remove empty folders would fail on it.
    std::filesystem::create_directories(folder_icon + "/inside");
    answer = set_app_icon(base64(kSignature + "x"), folder_icon, applied.applier());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "app icon not kept (Is a directory)");
    answer = set_app_icon(std::nullopt, folder_icon, applied.applier());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "app icon not removed (Is a directory)");
    // One recorder serves all three failures, so this covers each of them.
    EXPECT_TRUE(applied.icons.empty());
    // A failed store leaves no partial file behind to take the disk's last space.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"app-icon.png", "taken"}));
}

TEST(AppIconSet, WhatLiesAtTheIconsOrThePartialNameNeitherBlocksNorIsWrittenThrough) {
    TempDir dir;
    const std::string path = dir.path() + "/app-icon.png";
    const std::string other = dir.path() + "/other";
    write_file(other, "keep");
    // A hard link shares the icon's file; a link and a FIFO where the partial file once went
    // blocked or hung every later store.
    ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
    // Opening this name for writing in the ordinary way would follow the link and overwrite
    // `other`.
    ASSERT_EQ(::symlink(other.c_str(), (path + ".partial").c_str()), 0);
    Applied applied;
    auto answer = set_app_icon(base64(kSignature + "new"), path, applied.applier());
    ASSERT_TRUE(answer) << answer.error();
    // `other` and the icon were one file through the hard link. It keeps its text only if the new
    // image replaces the name and is not written into the file.
    EXPECT_EQ(read_file(other), "keep");
    EXPECT_EQ(read_file(path), kSignature + "new");
    // symlink_status looks at the link itself; a plain exists() would follow it and answer for its
    // target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".partial")));

    // Opening a FIFO for writing normally waits for a reader, and there is none here, so a store
    // that opened it would hang.
    ASSERT_EQ(::mkfifo((path + ".partial").c_str(), 0600), 0);
    answer = set_app_icon(base64(kSignature + "newer"), path, applied.applier());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file(path), kSignature + "newer");
    EXPECT_EQ(applied.icons.size(), 2u);
}

class AppIconRestore : public ::testing::TestWithParam<test_support::OddFile> {};

// At ready, on the main thread: nothing at the icon's name may hold it or cost it much.
TEST_P(AppIconRestore, AnOddFileAtTheIconsNameIsNoIcon) {
    TempDir dir;
    const std::string path = dir.path() + "/app-icon.png";
    // The content handed over would itself pass as an icon, so an empty list afterwards means the
    // odd file was turned down for its kind or size.
    test_support::plant_odd_file(path, GetParam(), kSignature + "linked");
    test_support::FakeApp app;
    restore_app_icon(app, path);
    EXPECT_TRUE(app.icons.empty());
    // A file too large is deleted as the start-up check says; what is not a file is left.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)),
              GetParam() != test_support::OddFile::Huge);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AppIconRestore, ::testing::ValuesIn(test_support::kOddFiles),
                         test_support::odd_file_case_name);

TEST(AppIconRestoreFile, AValidIconIsAppliedAndOneOfTheWrongSizeDeleted) {
    TempDir dir;
    const std::string path = dir.path() + "/app-icon.png";
    test_support::FakeApp app;
    write_file(path, kSignature + "x");
    restore_app_icon(app, path);
    ASSERT_EQ(app.icons.size(), 1u);
    // The signature's 8 bytes plus kAppIconMaxBytes - 7 make one byte more than the limit.
    write_file(path, kSignature + std::string(kAppIconMaxBytes - 7, 'x'));
    restore_app_icon(app, path);
    // Still 1 from the valid icon before: the file that is too large was deleted without being
    // applied.
    EXPECT_EQ(app.icons.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace corvantile
