/*
 * Checks which downloads may be saved and what happens to a file afterwards. The free functions
 * come first: file_extension and runs_when_opened judge the name, download_origin and same_origin
 * the address, and decide_download joins both into a verdict and a log line. The fixture then
 * drives DownloadPolicy with Started and Finished events paired by id; an accepted start counts as
 * active until its finish. FakeApp records marks and announcements for comparison.
 */
#include "downloads/download_policy.hpp"
#include "downloads/downloads.hpp"
#include "platform/download_destination.hpp"
#include "test_support/fake_platform.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

constexpr const char* kApp = "https://app.workspace.test";

TEST(DownloadPolicy, TheTableHoldsTheListAndTheLinuxInstallers) {
    EXPECT_EQ(kRunsWhenOpened.front(), "app");
    // Pinned by position, so inserting or removing an entry before msc fails here. The Linux
    // installers below are looked up by name, which leaves their places free.
    EXPECT_EQ(kRunsWhenOpened[62], "msc");
    for (const char* name : {"x.flatpakref", "x.flatpakrepo", "x.flatpak", "x.snap", "x.AppImage",
                             "x.deb", "x.rpm", "x.run"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(runs_when_opened(name));
    }
}

// The window layer judges the name it reserved, and a replaced reservation is saved under the
// next numbered name: numbering must never change what the name is judged to be.
TEST(DownloadPolicy, ANumberedNameIsJudgedAsTheNameItNumbers) {
    for (const char* name : {".EXE", ".bash_profile", ".xsessionrc", ".config.sh", "setup.exe",
                             "archive.tar.gz", "README", "name.", "a.b.c.desktop", ". .exe"}) {
        for (unsigned n = 1; n <= 3; ++n) {
            const std::string numbered = numbered_download_name(name, n);
            SCOPED_TRACE(numbered);
            // Compared with the unnumbered name, not with fixed values: a dotfile without an
            // extension must not gain one by being numbered.
            EXPECT_EQ(file_extension(numbered), file_extension(name));
            EXPECT_EQ(runs_when_opened(numbered), runs_when_opened(name));
        }
    }
}

struct ExtensionCase {
    const char* path;
    // Nothing means the name has no extension; an empty string means it ends in a dot.
    std::optional<std::string> extension;
};

TEST(DownloadPolicy, OnlyTheLastExtensionOfTheNameCounts) {
    // Only the part after the last slash is searched, so the dot in /d.dir/README does not count.
    // A dot that opens the name starts no extension: .bash_profile has none, while .config.sh gets
    // sh from its second dot. Letter case is kept, as in EXE.
    const ExtensionCase cases[] = {
        {"/home/u/Downloads/setup.EXE", "EXE"},
        {"/d/script.sh.txt", "txt"},
        {"/d/archive.tar.gz", "gz"},
        {"/d/.bash_profile", std::nullopt},
        {"/d/.config.sh", "sh"},
        {"/d/name.", ""},
        {"/d/README", std::nullopt},
        {"/d.dir/README", std::nullopt},
        {"report.pdf", "pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_extension(c.path), c.extension);
    }
}

struct OriginCase {
    const char* url;
    const char* origin;
};

TEST(DownloadPolicy, OriginOfADownloadAddress) {
    // The host is lowered, the default port dropped, and path, query and fragment cut off. A blob
    // address takes the origin of the address inside it, except where that has none to give, as
    // with file. Everything without a usable origin becomes the text null.
    const OriginCase cases[] = {
        {"https://app.workspace.test/files/a.zip?x=1#f", "https://app.workspace.test"},
        {"https://APP.workspace.test:443/a", "https://app.workspace.test"},
        {"https://app.workspace.test:8443/a", "https://app.workspace.test:8443"},
        {"http://app.workspace.test/a", "http://app.workspace.test"},
        {"blob:https://app.workspace.test/1b2c-3d", "https://app.workspace.test"},
        {"blob:null/1b2c", "null"},
        {"blob:file:///tmp/x", "null"},
        {"data:application/x-apple-diskimage;base64,AAAA", "null"},
        {"not an address", "null"},
        {"", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(download_origin(c.url), c.origin);
    }
    // Opaque origins equal nothing, not even each other, so a plain string comparison would be
    // wrong here.
    EXPECT_FALSE(same_origin("null", "null"));
    EXPECT_TRUE(same_origin(kApp, kApp));
}

// One row: the address asked for, the address that answered (may be empty), the target path, and
// the expected verdict with its exact log line.
struct VerdictCase {
    const char* url;
    const char* response_url;
    const char* destination;
    bool allow;
    const char* line;
};

TEST(DownloadPolicy, FilesThatRunWhenOpenedComeOnlyFromTheApplicationsOrigin) {
    // Files that do not run when opened pass from anywhere. For the others, both addresses must
    // have the application's origin, and the refusal names the one that does not: whichever of the
    // two is elsewhere.test, that is the origin logged. An empty response address leaves the first
    // to decide alone. Letter case does not help a file through, as setup.EXE shows.
    const VerdictCase cases[] = {
        {"https://elsewhere.test/setup.EXE", "", "/d/setup.EXE", false,
         "download: refused a file that runs when opened, from https://elsewhere.test "
         "(P-1188 DESKTOP-5)"},
        {"https://app.workspace.test/setup.EXE", "https://app.workspace.test/setup.EXE",
         "/d/setup.EXE", true, "download: saving https to /d/setup.EXE (T-2313)"},
        {"https://elsewhere.test/script.sh.txt", "", "/d/script.sh.txt", true,
         "download: saving https to /d/script.sh.txt (T-2313)"},
        {"https://elsewhere.test/archive.tar.gz", "", "/d/archive.tar.gz", true,
         "download: saving https to /d/archive.tar.gz (T-2313)"},
        {"https://elsewhere.test/.bash_profile", "", "/d/.bash_profile", true,
         "download: saving https to /d/.bash_profile (T-2313)"},
        {"https://elsewhere.test/name.", "", "/d/name.", true,
         "download: saving https to /d/name. (T-2313)"},
        // An opaque origin is nobody's, the application's included.
        {"data:application/octet-stream;base64,AAAA", "", "/d/disk.dmg", false,
         "download: refused a file that runs when opened, from null (P-1188 DESKTOP-5)"},
        {"blob:https://app.workspace.test/9f1e", "", "/d/disk.dmg", true,
         "download: saving blob to /d/disk.dmg (T-2313)"},
        {"blob:https://elsewhere.test/9f1e", "", "/d/disk.dmg", false,
         "download: refused a file that runs when opened, from https://elsewhere.test "
         "(P-1188 DESKTOP-5)"},
        // Same host, another port or scheme: another origin.
        {"https://app.workspace.test:8443/setup.exe", "", "/d/setup.exe", false,
         "download: refused a file that runs when opened, from https://app.workspace.test:8443 "
         "(P-1188 DESKTOP-5)"},
        {"http://app.workspace.test/setup.exe", "", "/d/setup.exe", false,
         "download: refused a file that runs when opened, from http://app.workspace.test "
         "(P-1188 DESKTOP-5)"},
        // An open redirect on the application's site does not make another site's file its own.
        {"https://app.workspace.test/redirect?to=x", "https://elsewhere.test/tool.AppImage",
         "/d/tool.AppImage", false,
         "download: refused a file that runs when opened, from https://elsewhere.test "
         "(P-1188 DESKTOP-5)"},
        {"https://elsewhere.test/r", "https://app.workspace.test/tool.deb", "/d/tool.deb", false,
         "download: refused a file that runs when opened, from https://elsewhere.test "
         "(P-1188 DESKTOP-5)"},
        // A redirect elsewhere is no matter for a file that does not run.
        {"https://app.workspace.test/r", "https://elsewhere.test/a.pdf", "/d/a.pdf", true,
         "download: saving https to /d/a.pdf (T-2313)"},
        {"https://elsewhere.test/app.flatpakref", "", "/d/app.flatpakref", false,
         "download: refused a file that runs when opened, from https://elsewhere.test "
         "(P-1188 DESKTOP-5)"},
        // Only the scheme of the address is logged; the path is shown lossily.
        {"https://elsewhere.test/secret/token?x=1", "", "/d/caf\xff.txt", true,
         "download: saving https to /d/caf\xef\xbf\xbd.txt (T-2313)"},
        // An extension that is not UTF-8 is in no table.
        {"https://elsewhere.test/x", "", "/d/x.ex\xff", true,
         "download: saving https to /d/x.ex\xef\xbf\xbd (T-2313)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto verdict = decide_download(c.url, c.response_url, c.destination, kApp);
        EXPECT_EQ(verdict.allow, c.allow);
        // The byte 0xff cannot occur in UTF-8, so the log shows it as EF BF BD, the replacement
        // character, and the line stays valid text.
        EXPECT_EQ(verdict.log_line, c.line);
    }
}

TEST(DownloadPolicy, MarkedOriginIsAnHttpOriginOnly) {
    // The origin must begin with a complete http or https scheme; "htt" and "http" end too early
    // and give nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://app.workspace.test:8443", "https://app.workspace.test:8443"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"null", std::nullopt},
        {"htt", std::nullopt},
        {"http", std::nullopt},
        {"ws://x.test", std::nullopt},
    };
    for (const auto& [origin, marked] : cases) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(marked_origin(origin), marked);
    }
}

using Kind = platform::DownloadEvent::Kind;

class PolicyTest : public ::testing::Test {
protected:
    // The line is copied into lines, because a string_view need not outlive the call.
    PolicyTest() : policy(kApp, [this](std::string_view line) { lines.emplace_back(line); }) {
        policy.attach(app);
    }
    // Returns the policy's answer: true lets the download go on and records its destination under
    // id, false refuses it.
    bool start(std::uint64_t id, const std::string& url, const std::string& destination) {
        platform::DownloadEvent event{Kind::Started, url, destination, false, id, url};
        return policy.handle_download(event);
    }
    // An empty path stands for an event that names no file. The event itself is accepted whether
    // or not the download succeeded.
    void finish(std::uint64_t id, const std::string& url, const std::string& path, bool ok) {
        platform::DownloadEvent event{Kind::Finished, url, path, ok, id, {}};
        EXPECT_TRUE(policy.handle_download(event));
    }
    // Members are built from top to bottom and destroyed in reverse, so policy goes first, while
    // the app it is attached to and the lines it logs into still exist.
    test_support::FakeApp app;
    std::vector<std::string> lines;
    DownloadPolicy policy;
};

TEST_F(PolicyTest, TwoDownloadsOfOneAddressKeepTheirOwnFiles) {
    const std::string url = "https://app.workspace.test:8443/report.pdf?v=2";
    ASSERT_TRUE(start(1, url, "/d/report.pdf"));
    ASSERT_TRUE(start(2, url, "/d/report (1).pdf"));
    EXPECT_EQ(policy.active_count(), 2u);
    // The shared address cannot tell the two apart, so the id must. With no path in the event,
    // each finish has to find the destination recorded at its own start: 2 gives "/d/report
    // (1).pdf", then 1 gives "/d/report.pdf".
    finish(2, url, "", true);
    finish(1, url, "", true);
    EXPECT_EQ(policy.active_count(), 0u);
    const auto& marked = app.fake_download_files.marked;
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(marked[0].first, "/d/report (1).pdf");
    EXPECT_EQ(marked[1].first, "/d/report.pdf");
    for (const auto& [path, mark] : marked) {
        EXPECT_EQ(mark.agent, "Corvantile");
        EXPECT_EQ(mark.type, "LSQuarantineTypeWebDownload");
        // The origin only, never the whole address.
        EXPECT_EQ(mark.origin_url, "https://app.workspace.test:8443");
    }
    EXPECT_EQ(app.fake_download_files.announced,
              (std::vector<std::string>{"/d/report (1).pdf", "/d/report.pdf"}));
}

TEST_F(PolicyTest, WhatAFinishedDownloadIsMarkedAndAnnouncedWith) {
    // One row: whether a start came before the finish, what the finish carried, and what must
    // follow. Without marked_at the file is neither marked nor announced; without origin it is
    // marked, but with no origin.
    struct Case {
        const char* name;
        const char* url;
        bool recorded;
        const char* event_path;
        bool ok;
        bool refuse_marks;
        std::optional<std::string> marked_at;
        std::optional<std::string> origin;
        std::vector<std::string> lines;
    };
    // The path is the event's if it has one, else the recorded one, else there is nothing to mark.
    // The origin comes from the record alone, so an unrecorded finish has none even though its
    // event carries an address.
    const Case cases[] = {
        // The reserved name was taken over during the download, so the file went under a
        // fresh one: that file is the one marked and announced.
        {"saved under another name than recorded",
         "https://app.workspace.test/a.zip",
         true,
         "/d/a (1).zip",
         true,
         false,
         "/d/a (1).zip",
         "https://app.workspace.test",
         {"download: saved (T-2313)"}},
        {"no path in the event",
         "https://app.workspace.test/a.zip",
         true,
         "",
         true,
         false,
         "/d/a.zip",
         "https://app.workspace.test",
         {"download: saved (T-2313)"}},
        {"a data address has no origin mark",
         "data:text/plain,hi",
         true,
         "",
         true,
         false,
         "/d/a.zip",
         std::nullopt,
         {"download: saved (T-2313)"}},
        {"failed: neither marked nor announced",
         "https://app.workspace.test/a.zip",
         true,
         "",
         false,
         false,
         std::nullopt,
         std::nullopt,
         {"download: failed (T-2313)"}},
        {"not recorded: the event's path, no origin",
         "https://app.workspace.test/a.zip",
         false,
         "/e/a.zip",
         true,
         false,
         "/e/a.zip",
         std::nullopt,
         {"download: saved (T-2313)"}},
        {"not recorded and no path: nothing",
         "https://app.workspace.test/a.zip",
         false,
         "",
         true,
         false,
         std::nullopt,
         std::nullopt,
         {"download: saved (T-2313)"}},
        {"marks refused: logged, announced all the same",
         "https://app.workspace.test/a.zip",
         true,
         "",
         true,
         true,
         "/d/a.zip",
         "https://app.workspace.test",
         {"download: saved (T-2313)",
          "download: could not mark the file as downloaded (P-1188 DESKTOP-5)"}},
    };
    // The rows share one policy, so each uses an id of its own.
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        // Clears what the previous row left. refuse_marks must be set after this, or the reset
        // would wipe it.
        app.fake_download_files = {};
        app.fake_download_files.refuse_marks = c.refuse_marks;
        if (c.recorded) {
            ASSERT_TRUE(start(id, c.url, "/d/a.zip"));
        }
        // Drops what the start logged, so the comparison sees the finish alone.
        lines.clear();
        finish(id, c.url, c.event_path, c.ok);
        EXPECT_EQ(policy.active_count(), 0u);
        EXPECT_EQ(lines, c.lines);
        const auto& files = app.fake_download_files;
        if (!c.marked_at) {
            EXPECT_TRUE(files.marked.empty());
            EXPECT_TRUE(files.announced.empty());
            continue;
        }
        // One entry is expected even where marks are refused: the fake notes the attempt, and the
        // announcement still follows.
        ASSERT_EQ(files.marked.size(), 1u);
        EXPECT_EQ(files.marked[0].first, *c.marked_at);
        EXPECT_EQ(files.marked[0].second.origin_url, c.origin);
        EXPECT_EQ(files.announced, std::vector<std::string>{*c.marked_at});
    }
}

TEST_F(PolicyTest, ARefusedDownloadIsNotRecorded) {
    // The refusal comes at the start, so the count stays at zero without a Finished event.
    EXPECT_FALSE(start(7, "https://elsewhere.test/setup.exe", "/d/setup.exe"));
    EXPECT_EQ(policy.active_count(), 0u);
    EXPECT_EQ(lines, std::vector<std::string>{"download: refused a file that runs when opened, "
                                              "from https://elsewhere.test (P-1188 DESKTOP-5)"});
}

} // namespace
} // namespace corvantile
