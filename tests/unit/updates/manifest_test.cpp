/*
 * Checks how the text of an update manifest becomes fields or a refusal. Two tests read accepted
 * manifests and compare what comes back; a table then feeds in broken texts, where each row holds
 * the input and the start of the message it must give. The manifests that parse carry a
 * linux-x86_64 entry, and its url and signature are the ones expected back.
 */
#include "updates/manifest.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(Manifest, ReadsTheEntryOfThisPlatform) {
    const auto manifest = parse_manifest(R"({"version":"1.4.0","notes":"Faster start",
        "pub_date":"2025-05-01T10:00:00Z","platforms":{
        "darwin-aarch64":{"url":"https://u.example/mac.tar.gz","signature":"mac"},
        "linux-x86_64":{"url":"https://u.example/corvantile-1.4.0.tar.gz","signature":"c2ln"}}})");
    // Stops the test here on a failed parse, since the lines below dereference the result; the
    // parser's own message is printed with the failure.
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, (ReleaseVersion{1, 4, 0}));
    EXPECT_EQ(manifest->version_text, "1.4.0");
    EXPECT_EQ(manifest->notes, "Faster start");
    EXPECT_EQ(manifest->pub_date, "2025-05-01T10:00:00Z");
    EXPECT_EQ(manifest->url, "https://u.example/corvantile-1.4.0.tar.gz");
    EXPECT_EQ(manifest->signature, "c2ln");
}

TEST(Manifest, NotesAndDateMayBeLeftOut) {
    const auto manifest = parse_manifest(R"({"version":"1.4.0","platforms":{"linux-x86_64":
        {"url":"https://u.example/a.tar.gz","signature":"c2ln"}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    // Notes that are left out read as empty text, not as an error.
    EXPECT_EQ(manifest->notes, "");
}

struct RefusalCase {
    const char* name;
    const char* text;
    // The start of the expected message, not all of it.
    const char* error;
};

class ManifestRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ManifestRefusal, NamesWhatIsWrong) {
    const auto manifest = parse_manifest(GetParam().text);
    ASSERT_FALSE(manifest);
    // Searching backwards from position 0 can match only at index 0, so this is a "starts with"
    // test. A row that gives just "manifest: " therefore accepts whatever detail follows.
    EXPECT_EQ(manifest.error().rfind(GetParam().error, 0), 0u) << manifest.error();
}

// A macro, because the compiler joins neighbouring string literals and could not join a variable
// to them. It has no outer braces: the rows add "{" before it and "}" after it.
#define ENTRY R"("platforms":{"linux-x86_64":{"url":"https://u.example/a.tar.gz","signature":"s"}})"

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRefusal,
    ::testing::Values(
        RefusalCase{"garbage", "<html>502</html>", "manifest: "},
        RefusalCase{"array", "[]", "manifest: not an object"},
        RefusalCase{"trailing", R"({"version":"1.4.0",)" ENTRY "} x", "manifest: "},
        RefusalCase{"duplicate version", R"({"version":"0.1.0","version":"9.0.0",)" ENTRY "}",
                    "manifest: "},
        RefusalCase{"no version", "{" ENTRY "}", "manifest: missing \"version\""},
        RefusalCase{"number version", R"({"version":140,)" ENTRY "}",
                    "manifest: \"version\" is not a text"},
        RefusalCase{"short version", R"({"version":"1.4",)" ENTRY "}",
                    "manifest: \"version\" is not major.minor.patch"},
        RefusalCase{"path version", R"({"version":"../../1.4.0",)" ENTRY "}",
                    "manifest: \"version\" is not major.minor.patch"},
        RefusalCase{"notes not text", R"({"version":"1.4.0","notes":[],)" ENTRY "}",
                    "manifest: \"notes\" is not a text"},
        RefusalCase{"no platforms", R"({"version":"1.4.0"})",
                    "manifest: \"platforms\" is not an object"},
        RefusalCase{
            "other platform only",
            R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":"https://u.example/a","signature":"s"}}})",
            "manifest: no entry for linux-x86_64"},
        RefusalCase{
            "plain http",
            R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"http://u.example/a.tar.gz","signature":"s"}}})",
            "manifest: \"url\" is not an https address"},
        RefusalCase{
            "file address",
            R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"file:///tmp/a.tar.gz","signature":"s"}}})",
            "manifest: \"url\" is not an https address"},
        RefusalCase{
            "no signature",
            R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://u.example/a.tar.gz"}}})",
            "manifest: missing \"signature\""}),
    [](const auto& param_info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "no
        // version" becomes "no_version". Two rows must not end up with the same name.
        std::string name = param_info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST(Manifest, TrustedCommentNamesProductVersionAndPlatform) {
    EXPECT_EQ(update_trusted_comment("1.4.0"), "corvantile 1.4.0 linux-x86_64");
}

} // namespace
} // namespace corvantile
