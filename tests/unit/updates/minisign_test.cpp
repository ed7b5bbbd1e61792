/*
 * Checks the reading of minisign public keys and the verifying of signature files. A key is parsed
 * first and then given to verify_minisign with the data and the signature text, which yields the
 * trusted comment or an error. Stored fixtures cover files signed beforehand, while a signer with
 * its own key makes the other inputs during the run. The refusals sit in a table whose rows each
 * damage one aspect of a signature over "data".
 */
#include "updates/minisign.hpp"

#include "test_support/minisign_signer.hpp"
#include "test_support/temp_dir.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::MinisignSigner;
using Options = MinisignSigner::Options;

const std::string kFixtures = std::string(CORVANTILE_FIXTURES_DIR) + "/updates/";
// Must equal the trusted comment signed into the fixture, which cannot be changed here without
// signing that file again. The generated signatures use the same text.
constexpr std::string_view kComment = "corvantile 1.2.3 linux-x86_64";

TEST(Minisign, SignatureOfTheMinisignProgramVerifies) {
    const auto key = parse_minisign_public_key(test_support::read_file(kFixtures + "minisign.pub"));
    ASSERT_TRUE(key) << key.error();
    // The data comes first, then the text of its signature file; both are passed as contents, not
    // as paths.
    const auto comment = verify_minisign(
        test_support::read_file(kFixtures + "signed-by-minisign.txt"),
        test_support::read_file(kFixtures + "signed-by-minisign.txt.minisig"), *key);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, kComment);
}

TEST(Minisign, LegacySignatureOfTheMinisignProgramIsRefused) {
    const auto key = parse_minisign_public_key(test_support::read_file(kFixtures + "minisign.pub"));
    ASSERT_TRUE(key);
    const auto comment = verify_minisign(
        test_support::read_file(kFixtures + "signed-by-minisign.txt"),
        test_support::read_file(kFixtures + "signed-by-minisign.txt.legacy-minisig"), *key);
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error(), "minisign: a signature of the whole file (legacy) is not accepted");
}

TEST(Minisign, FixtureChangedByOneByteIsRefused) {
    const auto key = parse_minisign_public_key(test_support::read_file(kFixtures + "minisign.pub"));
    ASSERT_TRUE(key);
    std::string data = test_support::read_file(kFixtures + "signed-by-minisign.txt");
    // Flips the lowest bit of the first byte, so the length stays the same and the content alone
    // can cause the refusal.
    data[0] ^= 1;
    const auto comment = verify_minisign(
        data, test_support::read_file(kFixtures + "signed-by-minisign.txt.minisig"), *key);
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error(), "minisign: the signature does not match the data");
}

TEST(Minisign, PublicKeyReadsInEachForm) {
    const MinisignSigner signer;
    const std::string file = signer.public_key_file();
    // Cuts out the second line without its line feed. The 2 stands for the first line feed and the
    // final one: in "c\nKEY\n" the size is 6 and the first line feed is at 1, so 6 - 1 - 2 = 3
    // characters are taken from index 2, "KEY".
    const std::string line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
    for (const std::string& form : {file, signer.public_key_setting(), line}) {
        const auto key = parse_minisign_public_key(form);
        ASSERT_TRUE(key) << form;
        // A key that parses could still hold the wrong bytes, so each form must also verify a
        // signature made by the same signer.
        EXPECT_TRUE(verify_minisign("data", signer.sign("data", kComment), *key)) << form;
    }
}

TEST(Minisign, BuildSettingPlaceholderIsAKey) {
    // The placeholder the build ships with must read as a key, so a test build is refused by
    // the signature check rather than by a key that cannot be read.
    const auto key = parse_minisign_public_key(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUI5QTIwN0NFN0ZEMkIxQwpSV1FjSy8zbmZDQ2"
        "FtNHkxbE5wNDZDYjlrTWlmNmx3MUFFUEJSbGdjdDJxYXZvTFRjTmpINlRGbwo=");
    EXPECT_TRUE(key);
}

TEST(Minisign, MalformedPublicKeysAreRefused) {
    const MinisignSigner signer;
    const std::string setting = signer.public_key_setting();
    // The setting form has to match exactly: four characters cut from its end, a space before it
    // or a line feed after it are each refused. The last text has a comment line but no key line.
    for (const std::string& text :
         {std::string(), std::string("RWQ"), setting.substr(0, setting.size() - 4), " " + setting,
          setting + "\n", std::string("untrusted comment: x\n")}) {
        EXPECT_FALSE(parse_minisign_public_key(text)) << text;
    }
}

struct SignatureCase {
    // Becomes the test name unchanged, so it must consist of letters, digits and underscores and
    // be unique in the table.
    const char* name;
    // Makes the signature file checked against "data" and the signer's key.
    std::function<std::string(const MinisignSigner&)> file;
    // The whole message, compared for equality, so a row also proves which check refused the file.
    const char* error;
};

class BadSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(BadSignature, IsRefusedWithItsReason) {
    // The row's function gets this same signer, so its signatures belong to the key parsed below
    // unless the row changes that on purpose.
    const MinisignSigner signer;
    const auto key = parse_minisign_public_key(signer.public_key_file());
    ASSERT_TRUE(key);
    const auto comment = verify_minisign("data", GetParam().file(signer), *key);
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error(), GetParam().error);
}

// Replaces the line at a zero-based index and keeps its line feed: index 2 steps past two line
// feeds and rewrites the third line. The line must exist, because a search that finds nothing
// returns npos, and npos + 1 wraps to 0, the start of the file.
std::string replace_line(std::string file, int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = file.find('\n', start) + 1;
    const auto end = file.find('\n', start);
    return file.replace(start, end - start, line);
}

// The row foreign_key_same_id signs with a second, default-built signer and expects a data
// mismatch, not "signed with another key". It relies on such signers sharing a key id while their
// keys differ.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSignature,
    ::testing::Values(
        SignatureCase{"tampered_data",
                      [](const MinisignSigner& s) { return s.sign("dat4", kComment); },
                      "minisign: the signature does not match the data"},
        SignatureCase{"foreign_key_same_id",
                      [](const MinisignSigner&) { return MinisignSigner().sign("data", kComment); },
                      "minisign: the signature does not match the data"},
        SignatureCase{"changed_key_id",
                      [](const MinisignSigner& s) {
                          // The id differs but the signer and the data are the right ones, so the
                          // id comparison has to refuse the file.
                          return s.sign("data", kComment, Options::with_key_id("otherkey"));
                      },
                      "minisign: signed with another key"},
        SignatureCase{"altered_trusted_comment",
                      [](const MinisignSigner& s) {
                          // The file shows 9.9.9 while the signed comment is kComment. The
                          // signature over the data still fits, so only the check of the comment
                          // can notice.
                          return s.sign("data", "corvantile 9.9.9 linux-x86_64",
                                        Options::signing_comment(std::string(kComment)));
                      },
                      "minisign: the trusted comment is not signed"},
        SignatureCase{"legacy_algorithm",
                      [](const MinisignSigner& s) {
                          // In minisign, "Ed" marks a signature over the raw file and "ED" one
                          // over its hash.
                          return s.sign("data", kComment, Options::with_algorithm("Ed"));
                      },
                      "minisign: a signature of the whole file (legacy) is not accepted"},
        SignatureCase{"unknown_algorithm",
                      [](const MinisignSigner& s) {
                          return s.sign("data", kComment, Options::with_algorithm("EX"));
                      },
                      "minisign: unknown signature algorithm"},
        SignatureCase{"three_lines",
                      [](const MinisignSigner& s) {
                          const std::string f = s.sign("data", kComment);
                          // Starting at size - 2 skips the final line feed and finds the one that
                          // ends the third line. For "a\nb\nc\nd\n" that is index 5, so the first
                          // 6 characters stay: three complete lines.
                          return f.substr(0, f.rfind('\n', f.size() - 2) + 1);
                      },
                      "minisign: not a signature file"},
        SignatureCase{"extra_line",
                      [](const MinisignSigner& s) { return s.sign("data", kComment) + "x\n"; },
                      "minisign: not a signature file"},
        SignatureCase{"no_trusted_comment_line",
                      [](const MinisignSigner& s) {
                          // Still four lines, but the third lacks the "trusted comment: " prefix.
                          return replace_line(s.sign("data", kComment), 2, "corvantile 1.2.3");
                      },
                      "minisign: not a signature file"},
        SignatureCase{"signature_line_with_space",
                      [](const MinisignSigner& s) {
                          const std::string f = s.sign("data", kComment);
                          // Four characters into the second line: one step past the line feed,
                          // then four more. A base64 decoder that skips blanks would let this
                          // through, so the row demands a strict one.
                          const auto at = f.find('\n') + 5;
                          return f.substr(0, at) + " " + f.substr(at);
                      },
                      "minisign: the signature line is malformed"},
        SignatureCase{"short_global_signature",
                      [](const MinisignSigner& s) {
                          // Valid base64, but it decodes to 5 bytes where an Ed25519 signature has
                          // 64.
                          return replace_line(s.sign("data", kComment), 3,
                                              MinisignSigner::base64("short"));
                      },
                      "minisign: the global signature is malformed"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Minisign, FinalLineFeedMayBeMissing) {
    const MinisignSigner signer;
    const auto key = parse_minisign_public_key(signer.public_key_file());
    std::string file = signer.sign("data", kComment);
    // Removes the line feed that sign() puts at the end. Four lines remain, so the file is
    // accepted, whereas the extra_line row shows that a fifth line is not.
    file.pop_back();
    const auto comment = verify_minisign("data", file, *key);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, kComment);
}

} // namespace
} // namespace corvantile
