// The release script (packaging/make-release.sh) with the real minisign program, and what it
// makes served over HTTPS on loopback to a user installation: the updater installs it and
// switches to it; the same release with one byte of its archive changed is refused.
#include "updates/updater.hpp"

#include "update_fixture.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::InstalledCopy;
using test_support::read_file;
using test_support::run_program;
using test_support::TempDir;
using test_support::UpdateServer;
using test_support::write_file;

constexpr const char* kArchive = "corvantile-1.0.0-linux-x86_64.tar.gz";

class ReleaseScriptTest : public ::testing::Test {
public:
    ReleaseScriptTest() {
        // A key pair without a password, as a script run by a test can use it.
        run_program("/usr/bin/minisign",
                    {"-G", "-W", "-p", dir() + "/key.pub", "-s", dir() + "/key.sec"});
        std::filesystem::create_directories(dir() + "/tree/bin");
        write_file(dir() + "/tree/bin/corvantile", "#!/bin/sh\necho 1.0.0\n");
        ::chmod((dir() + "/tree/bin/corvantile").c_str(), 0755);
        write_file(dir() + "/tree/notes.txt", "release 1.0.0");
        run_program("/bin/bash",
                    {std::string(CORVANTILE_SOURCE_DIR) + "/packaging/make-release.sh", "--tree",
                     dir() + "/tree", "--version", "1.0.0", "--key", dir() + "/key.sec", "--url",
                     server.url("/"), "--out", dir() + "/out", "--notes", "The \"first\" one"});
        HttpsClientSettings settings;
        settings.ca_file = server.ca_file();
        settings.user_agent = "corvantile-updater/0.9.13";
        client = make_https_client(settings);
    }

    std::string dir() const { return m_temp.path(); }
    std::string made(const std::string& name) const { return read_file(dir() + "/out/" + name); }

    Updater updater() {
        auto layout = detect_install_layout(installed.executable());
        EXPECT_TRUE(layout) << layout.error();
        auto key = parse_minisign_public_key(read_file(dir() + "/key.pub"));
        EXPECT_TRUE(key) << key.error();
        return Updater(*client, server.url("/latest.json"), *key, ReleaseVersion{0, 9, 13},
                       *layout);
    }

    TempDir m_temp;
    UpdateServer server;
    InstalledCopy installed;
    std::unique_ptr<HttpsClient> client;
};

TEST_F(ReleaseScriptTest, ItsReleaseIsInstalledAndATamperedOneRefused) {
    const auto manifest = parse_manifest(made("latest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version_text, "1.0.0");
    EXPECT_EQ(manifest->notes, "The \"first\" one");
    EXPECT_EQ(manifest->url, server.url("/") + kArchive);

    // One byte of the archive changed: the signature no longer holds, nothing is installed.
    std::string tampered = made(kArchive);
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x01);
    server.put(kArchive, tampered);
    server.put("latest.json", made("latest.json"));
    const auto up = updater();
    auto found = up.check();
    ASSERT_TRUE(found && found->has_value());
    auto refused = up.download_and_install(**found);
    ASSERT_FALSE(refused);
    EXPECT_EQ(installed.current(), "versions/0.9.13");
    EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.9.13"}));

    // The release as the script made it.
    server.put(kArchive, made(kArchive));
    found = up.check();
    ASSERT_TRUE(found && found->has_value());
    auto executable = up.download_and_install(**found);
    ASSERT_TRUE(executable) << executable.error();
    EXPECT_EQ(installed.current(), "versions/1.0.0");
    EXPECT_EQ(read_file(installed.root() + "/current/notes.txt"), "release 1.0.0");
    EXPECT_EQ(read_file(*executable), "#!/bin/sh\necho 1.0.0\n");
}

} // namespace
} // namespace corvantile
