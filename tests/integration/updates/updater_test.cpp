/*
 * Drives the updater through its two steps, check() and download_and_install(), against a loopback
 * HTTPS server and a throwaway installation of 0.9.13. A test first puts a manifest and mostly an
 * archive on the server, then asks check() for an offer and hands what it found to
 * download_and_install(). Failures come back as values whose text begins with the stage that
 * refused, such as "https: " or "minisign: ", and the two tables compare that beginning. After an
 * install or a refusal the tests read the `current` link and the versions/ folder to see what
 * really changed on disk.
 */
#include "updates/updater.hpp"

#include "update_fixture.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::ArchiveMember;
using test_support::file_member;
using test_support::InstalledCopy;
using test_support::link_member;
using test_support::make_archive;
using test_support::MinisignSigner;
using test_support::UpdateServer;
using Options = MinisignSigner::Options;

// Set in the client and expected again in the server's request log, so both sides must use this
// one constant.
constexpr std::string_view kUserAgent = "corvantile-updater/0.9.13";

// The arguments are pasted in without JSON escaping, so they must hold no quotes, backslashes or
// line breaks. That is why signatures are passed as base64: a minisign signature file has several
// lines.
std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature) {
    // The quote just before each closing )" belongs to the JSON, not to C++: the first piece ends
    // in "version":" and the next one begins with the quote that closes the value.
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2025-05-01T10:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature +
           R"("}}})";
}

// A server, a signing key, an installation of 0.9.13 and an updater over all three.
class UpdaterTest : public ::testing::Test {
public:
    // Members are built before this body runs, so the server already listens and its certificate
    // file exists.
    UpdaterTest() {
        HttpsClientSettings settings;
        // Without this the client would refuse the server's own certificate authority, as
        // ServerOutsideTheTrustedAuthorityIsRefused shows.
        settings.ca_file = server.ca_file();
        settings.user_agent = std::string(kUserAgent);
        client = make_https_client(settings);
    }

    // Each call builds a new updater over the shared client. The running version given to it,
    // 0.9.13, must equal the default version of InstalledCopy, whose executable the layout is
    // found from.
    Updater updater(const std::string& endpoint_path = "/latest.json") {
        auto layout = detect_install_layout(installed.executable());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not
        // compile in a function that returns one.
        EXPECT_TRUE(layout) << layout.error();
        return Updater(*client, server.url(endpoint_path),
                       *parse_minisign_public_key(signer.public_key_file()),
                       ReleaseVersion{0, 9, 13}, *layout);
    }

    // Offers `archive` as `version`, signed by `by` with the trusted comment `comment`.
    void offer(const std::string& version, const std::string& archive, const std::string& comment,
               const MinisignSigner& by, const Options& options = Options()) {
        // Both file names are fixed, so a later offer replaces the earlier one on the server.
        server.put("corvantile.tar.gz", archive);
        // The signature covers exactly the bytes served above. A case that needs the two to differ
        // has to put its files itself.
        server.put("latest.json",
                   manifest_json(version, server.url("/corvantile.tar.gz"),
                                 MinisignSigner::base64(by.sign(archive, comment, options))));
    }

    // The version goes into the script and the notes, so a test can tell from the contents which
    // release was unpacked. The link is relative to share/, where it leads to share/notes.txt.
    // Static, so that the tables can call it by class name.
    static std::string good_archive(const std::string& version = "1.0.0") {
        return make_archive(
            {file_member("bin/corvantile", "#!/bin/sh\necho " + version + "\n", 0755),
             file_member("share/notes.txt", "release " + version),
             link_member("share/latest-notes.txt", "notes.txt")});
    }

    // Public because the functions in the refusal table receive the fixture as an argument and
    // reach into it from outside the class.
    UpdateServer server;
    MinisignSigner signer;
    InstalledCopy installed;
    std::unique_ptr<HttpsClient> client;
};

TEST_F(UpdaterTest, NewerVersionIsOffered) {
    offer("1.0.0", good_archive(), "corvantile 1.0.0 linux-x86_64", signer);
    const auto found = updater().check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version_text, "1.0.0");
    // The whole log is compared, so this also shows that check() makes a single request and leaves
    // the archive alone until an install is asked for.
    EXPECT_EQ(server.requests(),
              "/latest.json\tapplication/json\t" + std::string(kUserAgent) + "\n");
}

TEST_F(UpdaterTest, SameOrOlderVersionIsNotOffered) {
    // Equal, lower in the last number, and lower in the middle one: in 0.8.99 the 8 against 9
    // decides, although 99 is more than 13.
    for (const char* version : {"0.9.13", "0.9.12", "0.8.99"}) {
        // No archive is put under this URL; check() has to decide from the manifest alone.
        server.put("latest.json", manifest_json(version, server.url("/a.tar.gz"), "c2ln"));
        const auto found = updater().check();
        // The result has two layers: the outer one fails on an error, the inner one is empty when
        // there is nothing newer. Here the check must succeed and be empty.
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
}

// `name` becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
struct CheckFailure {
    const char* name;
    // Sets up the server; returns the manifest's path.
    std::function<std::string(const UpdateServer&)> serve;
    const char* error_start;
};

// Inheriting the fixture gives each row of the table a server and an installation of its own, so
// files put by one row are not seen by another.
class UpdaterCheckFailure : public UpdaterTest,
                            public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(UpdaterCheckFailure, IsAnErrorNotAnOffer) {
    // Has to run first: it fills the server and also says which path the updater is to ask for.
    const std::string path = GetParam().serve(server);
    const auto found = updater(path).check();
    ASSERT_FALSE(found);
    // rfind with position 0 can match only at the start, so 0 means "begins with". The rest of the
    // message is free to vary.
    EXPECT_EQ(found.error().rfind(GetParam().error_start, 0), 0u) << found.error();
}

// The first two rows put no file: the missing manifest is answered with 404, and /status/500 is a
// path the server itself answers with that code.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterCheckFailure,
    ::testing::Values(
        CheckFailure{"not_found", [](const UpdateServer&) { return "/latest.json"; }, "https: "},
        CheckFailure{"server_error", [](const UpdateServer&) { return "/status/500"; }, "https: "},
        CheckFailure{"garbage",
                     [](const UpdateServer& s) {
                         // The transfer itself succeeds here, so the error has to come from the
                         // parser, hence "manifest: " and not "https: ".
                         s.put("latest.json", "<html>Bad gateway</html>");
                         return "/latest.json";
                     },
                     "manifest: "},
        CheckFailure{"invalid_version",
                     [](const UpdateServer& s) {
                         // Read loosely, 2.0 would be newer than 0.9.13. With only two numbers it
                         // must be reported as an error, neither offered nor passed over as
                         // "nothing new".
                         s.put("latest.json", manifest_json("2.0", s.url("/a.tar.gz"), "c2ln"));
                         return "/latest.json";
                     },
                     "manifest: \"version\" is not major.minor.patch"},
        CheckFailure{"oversize",
                     [](const UpdateServer& s) {
                         // The signature alone is as long as the limit, so the JSON around it
                         // takes the body over. The manifest is otherwise well formed and newer,
                         // and the "https: " error shows that the download is cut off before any
                         // parsing.
                         s.put("latest.json", manifest_json("1.0.0", s.url("/a.tar.gz"),
                                                            std::string(kMaxManifestBytes, 'A')));
                         return "/latest.json";
                     },
                     "https: "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(UpdaterTest, ServerOutsideTheTrustedAuthorityIsRefused) {
    // A valid offer is in place, so a failure below cannot come from a missing or broken manifest.
    offer("1.0.0", good_archive(), "corvantile 1.0.0 linux-x86_64", signer);
    // The system's authorities do not know the test server's certificate.
    auto system_client = make_https_client({});
    auto layout = detect_install_layout(installed.executable());
    ASSERT_TRUE(layout);
    // Built by hand because updater() uses the fixture's client. Endpoint, key, running version
    // and layout are the same as there.
    const Updater untrusting(*system_client, server.url("/latest.json"),
                             *parse_minisign_public_key(signer.public_key_file()),
                             ReleaseVersion{0, 9, 13}, *layout);
    EXPECT_FALSE(untrusting.check());
    // An empty log shows that the connection ended in the TLS handshake, before the client sent a
    // request.
    EXPECT_EQ(server.requests(), "");
}

TEST_F(UpdaterTest, SignedArchiveIsInstalledAndSwitchedTo) {
    offer("1.0.0", good_archive(), "corvantile 1.0.0 linux-x86_64", signer);
    const auto up = updater();
    const auto found = up.check();
    ASSERT_TRUE(found && found->has_value());
    // The first star opens the result, the second the optional offer inside it; the ASSERT above
    // has checked both.
    const auto executable = up.download_and_install(**found);
    ASSERT_TRUE(executable) << executable.error();

    EXPECT_EQ(*executable, installed.root() + "/versions/1.0.0/bin/corvantile");
    EXPECT_EQ(installed.current(), "versions/1.0.0");
    // The version that was running stays beside the new one.
    EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.9.13", "1.0.0"}));
    // This path passes through two links, `current` to versions/1.0.0 and latest-notes.txt to
    // notes.txt, so it shows that links inside the archive are unpacked as well.
    EXPECT_EQ(test_support::read_file(installed.root() + "/current/share/latest-notes.txt"),
              "release 1.0.0");
    // The mode 0755 from the archive must survive unpacking, or the new version could not be
    // started.
    EXPECT_EQ(::access(executable->c_str(), X_OK), 0);
    // The new executable sits where the layout wants it, so the next update finds it too.
    EXPECT_TRUE(detect_install_layout(*executable));
    // A search, not a comparison, because the log also holds the manifest's request.
    EXPECT_NE(server.requests().find("/corvantile.tar.gz\tapplication/octet-stream\t"),
              std::string::npos)
        << server.requests();
}

// Installs follow one another without a restart (the running version stays 0.9.13): each keeps
// the running version and the one current before it, and removes the rest.
TEST_F(UpdaterTest, InstallsKeepTheRunningAndThePreviousVersionAndRemoveOlderOnes) {
    // Neither running nor current, so the first install has to remove it.
    installed.add_version("0.9.12");
    // One updater for all steps: it goes on taking 0.9.13 as the running version while `current`
    // moves on.
    const auto up = updater();
    const struct {
        const char* version;
        std::vector<std::string> kept;
    } steps[] = {
        {"1.0.0", {"0.9.13", "1.0.0"}},
        {"1.0.1", {"0.9.13", "1.0.0", "1.0.1"}},
        {"1.0.2", {"0.9.13", "1.0.1", "1.0.2"}},
    };
    // The order matters, as each step starts from the folders the last one left. At 1.0.1 the
    // version current before is 1.0.0, which stays; at 1.0.2 it is 1.0.1, so 1.0.0 goes, while
    // 0.9.13 stays throughout as the running one.
    for (const auto& step : steps) {
        // Archive, manifest and signed comment must all carry the step's version, since a comment
        // for another version is refused.
        offer(step.version, good_archive(step.version),
              std::string("corvantile ") + step.version + " linux-x86_64", signer);
        const auto found = up.check();
        ASSERT_TRUE(found && found->has_value()) << step.version;
        const auto executable = up.download_and_install(**found);
        ASSERT_TRUE(executable) << executable.error();
        EXPECT_EQ(installed.current(), std::string("versions/") + step.version);
        EXPECT_EQ(installed.versions(), step.kept) << step.version;
    }
}

// `offer` takes the whole fixture, not just the server, because some rows need its offer() or the
// paths of its installation.
struct InstallRefusal {
    const char* name;
    // Offers something on the test's server that must not be installed.
    std::function<void(UpdaterTest&, const MinisignSigner&)> offer;
    const char* error_start;
};

class UpdaterInstallRefusal : public UpdaterTest,
                              public ::testing::WithParamInterface<InstallRefusal> {};

TEST_P(UpdaterInstallRefusal, InstallsNothing) {
    GetParam().offer(*this, signer);
    const auto up = updater();
    const auto found = up.check();
    // Every row must get past check(), which does not look at the archive; the refusal has to come
    // from the install. "none" is printed when the check succeeded but offered nothing.
    ASSERT_TRUE(found && found->has_value()) << (found ? "none" : found.error());
    const auto executable = up.download_and_install(**found);
    ASSERT_FALSE(executable);
    EXPECT_EQ(executable.error().rfind(GetParam().error_start, 0), 0u) << executable.error();

    // The link must not have moved, and no partly unpacked folder may be left in versions/.
    EXPECT_EQ(installed.current(), "versions/0.9.13");
    EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.9.13"}));
    // The names the archives below try to plant. From a folder directly in versions/, one step up
    // is versions/, two are the root and three are outside(), so all three places are searched.
    for (const char* name : {"escaped", "x"}) {
        EXPECT_FALSE(std::filesystem::exists(installed.outside() + "/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists(installed.root() + "/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists(installed.root() + "/versions/" + name)) << name;
    }
}

// Matches the version and platform of the offers, so rows that use it are not refused for their
// comment.
constexpr const char* kComment100 = "corvantile 1.0.0 linux-x86_64";

// Rows about the archive's contents are properly signed, so that they get past the signature and
// the unpacking or install check is what stops them.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterInstallRefusal,
    ::testing::Values(
        InstallRefusal{"tampered_byte",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           std::string archive = UpdaterTest::good_archive();
                           fixture.server.put("latest.json", "");
                           // Signed before the change below; offer() would sign the changed bytes
                           // and the signature would hold.
                           const auto signature = s.sign(archive, kComment100);
                           // Flips the lowest bit of one byte. The length stays the same, so only
                           // the signature can tell.
                           archive[archive.size() / 2] ^= 1;
                           fixture.server.put("corvantile.tar.gz", archive);
                           fixture.server.put(
                               "latest.json",
                               manifest_json("1.0.0", fixture.server.url("/corvantile.tar.gz"),
                                             MinisignSigner::base64(signature)));
                       },
                       "minisign: the signature does not match the data"},
        InstallRefusal{"foreign_key",
                       [](UpdaterTest& fixture, const MinisignSigner&) {
                           // This signer has a different key id, so the error speaks of another
                           // key and not of data that does not match.
                           fixture.offer("1.0.0", UpdaterTest::good_archive(), kComment100,
                                         MinisignSigner("otherkey"));
                       },
                       "minisign: signed with another key"},
        InstallRefusal{"foreign_key_under_our_key_id",
                       [](UpdaterTest& fixture, const MinisignSigner&) {
                           // A signer made without arguments has the fixture's key id but a key
                           // pair of its own. Comparing ids is not enough here; the signature
                           // itself has to fail.
                           fixture.offer("1.0.0", UpdaterTest::good_archive(), kComment100,
                                         MinisignSigner());
                       },
                       "minisign: the signature does not match the data"},
        InstallRefusal{"changed_key_id",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // The reverse of the row above: the right key, but a different id
                           // written in the signature.
                           fixture.offer("1.0.0", UpdaterTest::good_archive(), kComment100, s,
                                         Options::with_key_id("changed!"));
                       },
                       "minisign: signed with another key"},
        InstallRefusal{"altered_trusted_comment",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // The file shows the comment for 1.0.0 while its signature was made
                           // over the one for 0.9.1. The archive's own signature still holds, so
                           // the comment has to be verified separately.
                           fixture.offer("1.0.0", UpdaterTest::good_archive(), kComment100, s,
                                         Options::signing_comment("corvantile 0.9.1 linux-x86_64"));
                       },
                       "minisign: the trusted comment is not signed"},
        InstallRefusal{"old_release_under_a_newer_number",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // Every signature here is genuine. The manifest calls the archive
                           // 1.0.0, which passes as newer than 0.9.13, and only the signed comment
                           // reveals that it is 0.9.1.
                           fixture.offer("1.0.0", UpdaterTest::good_archive("0.9.1"),
                                         "corvantile 0.9.1 linux-x86_64", s);
                       },
                       "update: the signature is for \"corvantile 0.9.1 linux-x86_64\""},
        InstallRefusal{"other_platform",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // The version agrees this time, so the platform in the comment must be
                           // compared too.
                           fixture.offer("1.0.0", UpdaterTest::good_archive(),
                                         "corvantile 1.0.0 darwin-aarch64", s);
                       },
                       "update: the signature is for"},
        InstallRefusal{"archive_missing",
                       [](UpdaterTest& fixture, const MinisignSigner&) {
                           // Nothing is put under this name, so the download gets a 404 and fails
                           // before the signature matters.
                           fixture.server.put(
                               "latest.json",
                               manifest_json("1.0.0", fixture.server.url("/gone.tar.gz"), "c2ln"));
                       },
                       "https: "},
        InstallRefusal{"dot_dot_name",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           fixture.offer("1.0.0",
                                         make_archive({file_member("bin/corvantile", "x", 0755),
                                                       file_member("../../../escaped", "x"),
                                                       file_member("../x", "x")}),
                                         kComment100, s);
                       },
                       "archive: the name ../../../escaped leads out of the folder"},
        InstallRefusal{"absolute_name",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // The path lies in the test's own temporary folder, so a file written
                           // there would be found by the test and removed with the folder. It
                           // differs from run to run, so the expected error stops after the slash.
                           fixture.offer(
                               "1.0.0",
                               make_archive(
                                   {file_member("bin/corvantile", "x", 0755),
                                    file_member(fixture.installed.outside() + "/escaped", "x")}),
                               kComment100, s);
                       },
                       "archive: the name /"},
        InstallRefusal{"link_leading_out",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // The last member would be written through the link, three folders up.
                           // The error names the link, so it is refused for its target and not
                           // only when something is written through it.
                           fixture.offer("1.0.0",
                                         make_archive({file_member("bin/corvantile", "x", 0755),
                                                       link_member("share", "../../.."),
                                                       file_member("share/escaped", "x")}),
                                         kComment100, s);
                       },
                       "archive: the link share leads out of the folder"},
        InstallRefusal{"absolute_link",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // As above, with an absolute target in place of one that climbs.
                           fixture.offer(
                               "1.0.0",
                               make_archive({file_member("bin/corvantile", "x", 0755),
                                             link_member("out", fixture.installed.outside()),
                                             file_member("out/escaped", "x")}),
                               kComment100, s);
                       },
                       "archive: the link out leads out of the folder"},
        InstallRefusal{"write_through_inner_link",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // This link stays inside the folder. What must be refused is the member
                           // after it, which would be written through the link into bin/.
                           fixture.offer(
                               "1.0.0",
                               make_archive({file_member("bin/corvantile", "x", 0755),
                                             link_member("lib", "bin"), file_member("lib/x", "x")}),
                               kComment100, s);
                       },
                       "archive: "},
        InstallRefusal{"hard_link",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // Refused although its target is a member of the same archive.
                           fixture.offer("1.0.0",
                                         make_archive({file_member("bin/corvantile", "x", 0755),
                                                       ArchiveMember{"bin/other",
                                                                     ArchiveMember::Kind::HardLink,
                                                                     "bin/corvantile", 0755}}),
                                         kComment100, s);
                       },
                       "archive: bin/other is a hard link"},
        InstallRefusal{"no_executable",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // The name is right but the mode lacks the execute bits.
                           fixture.offer("1.0.0",
                                         make_archive({file_member("bin/corvantile", "x", 0644)}),
                                         kComment100, s);
                       },
                       "install: the archive has no executable bin/corvantile"},
        InstallRefusal{"executable_is_a_link",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // Following the link would lead to a proper executable inside the
                           // archive; bin/corvantile has to be a file itself.
                           fixture.offer("1.0.0",
                                         make_archive({file_member("bin/real", "x", 0755),
                                                       link_member("bin/corvantile", "real")}),
                                         kComment100, s);
                       },
                       "install: the archive has no executable bin/corvantile"},
        InstallRefusal{"not_an_archive",
                       [](UpdaterTest& fixture, const MinisignSigner& s) {
                           // The signature over this text is valid, so it reaches the unpacker,
                           // which has to report it as an error.
                           fixture.offer("1.0.0", "plain text, not a tar.gz", kComment100, s);
                       },
                       "archive: "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace corvantile
