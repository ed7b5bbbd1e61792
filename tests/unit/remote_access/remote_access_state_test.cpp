/*
 * Tests the saved remote-access state from text to disk: parsing and printing the record, the
 * device id and folder helpers, then loading and saving through RemoteAccessState. The load tests
 * share one path: plant something in a temporary data folder, run load, then compare the record in
 * memory, the file's text and the log lines. Load both reads and repairs, so a file may be
 * rewritten before a test calls save itself. The save tests start from a loaded state, change the
 * record through persisted.with and then check what reaches the disk when a save fails, meets a
 * symbolic link or races with other saves.
 */
#include "remote_access/remote_access_state.hpp"

#include "test_support/fake_power_inhibitor.hpp"
#include "test_support/fixture_home.hpp"
#include "test_support/log_lines.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace corvantile {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Read while the test program initialises its globals, before a test runs, so the fixture must
// already be readable at that path.
const std::string kGolden =
    read_file(std::string(CORVANTILE_FIXTURES_DIR) + "/remote_access/saved_state.json");
constexpr char kGoodId[] = "3f2b8c1e-9d4a-4e6b-8c2d-1a2b3c4d5e6f";

using Lines = test_support::LogLines;

// Has to agree field by field with the fixture file. The count in used is 2^64 - 1, the largest
// unsigned 64-bit value, so a reader that went through a signed integer or a double would not give
// it back.
Persisted golden_record() {
    Persisted record;
    record.device_id = kGoodId;
    record.on = true;
    record.open_at_login = true;
    record.folders = {{"f-f9e1abcfa6c80573", "/home/me/Projects", "Projects"}};
    record.used = {{"n-1", 18446744073709551615ULL}};
    return record;
}

TEST(RemoteAccessFile, SavedTextIsTheGoldenFileAndReadsBack) {
    // A comparison of whole texts, so key order, indentation and the absence of a final newline
    // count as well as the values.
    EXPECT_EQ(remote_access_file_text(golden_record()), kGolden);
    auto parsed = parse_remote_access_file(kGolden);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, golden_record());
    EXPECT_EQ(remote_access_file_text(Persisted{}),
              "{\n  \"deviceId\": \"\",\n  \"on\": false,\n  \"keepAwake\": false,\n"
              "  \"openAtLogin\": false,\n  \"folders\": [],\n  \"used\": []\n}");
}

TEST(RemoteAccessFile, ReadingTakesDefaultsSkipsUnknownKeysAndRefusesTheWholeFileOtherwise) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Used twice in the last row of the table: two equal folder entries are accepted, while a key
    // repeated inside one object is refused.
    const std::string folder = R"({"id":"f-1","path":"/p","label":"p"})";
    // Absent keys and unknown keys are fine, but a known key of the wrong type makes the whole
    // text unreadable. Counts must fit an unsigned 64-bit integer: 18446744073709551615 passes,
    // while one more, -1 and 1.5 are refused. Whitespace may surround the object, but nothing else
    // may follow it.
    const Case cases[] = {
        {"{}", true},
        {" {\"on\": true} \n", true},
        {R"({"extra": [1, {"x": 2}], "on": false})", true},
        {R"({"folders": [{"id":"f-1","path":"/p","label":"p","colour":"red"}]})", true},
        {R"({"used": [["n", 0], ["m", 18446744073709551615]]})", true},
        {"", false},
        {"[]", false},
        {"{\"on\": true} x", false},
        {"{\"on\": true}{}", false},
        {R"({"on": true, "on": false})", false},
        {R"({"folders": [{"id":"f-1","path":"/p","label":"p","id":"f-2"}]})", false},
        {R"({"on": "true"})", false},
        {R"({"keepAwake": 1})", false},
        {R"({"deviceId": null})", false},
        {R"({"deviceId": 7})", false},
        {R"({"folders": {}})", false},
        {R"({"folders": [{"id":"f-1","path":"/p"}]})", false},
        {R"({"folders": [{"id":"f-1","path":"/p","label":5}]})", false},
        {R"({"used": [["n", -1]]})", false},
        {R"({"used": [["n", 1.5]]})", false},
        {R"({"used": [["n", 18446744073709551616]]})", false},
        {R"({"used": [["n"]]})", false},
        {R"({"used": [["n", 1, 2]]})", false},
        {R"({"used": [[1, 1]]})", false},
        {R"({"used": [{"n": 1}]})", false},
        {"{\"deviceId\": \"\xff\"}", false},
        {"{\"folders\": [" + folder + "," + folder + "]}", true},
    };
    // Only success or refusal is compared here; the values that come out are checked below and in
    // the golden test.
    for (const auto& c : cases)
        EXPECT_EQ(bool(parse_remote_access_file(c.text)), c.valid) << c.text;

    // Leaves out keepAwake, openAtLogin and used, so the checks on those three see the defaults
    // rather than values from the text.
    auto partial = parse_remote_access_file(R"({"deviceId":"x","on":true,"folders":[]})");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->device_id, "x");
    EXPECT_TRUE(partial->on);
    EXPECT_FALSE(partial->keep_awake);
    EXPECT_FALSE(partial->open_at_login);
    EXPECT_TRUE(partial->used.empty());
}

TEST(RemoteAccessDeviceId, OnlyLowerCaseVersionFourShapedIdsAreKept) {
    const std::pair<std::string, bool> cases[] = {
        {kGoodId, true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
        {"00000000-0000-4000-8000-000000000000", false},
        {"3F2B8C1E-9D4A-4E6B-8C2D-1A2B3C4D5E6F", false},
        {"3f2b8c1e-9d4a-4e6b-8c2d-1a2b3c4d5e6F", false},
        {"3f2b8c1e-9d4a-4e6b-8c2d-1a2b3c4d5e6", false},
        {"3f2b8c1e-9d4a-4e6b-8c2d-1a2b3c4d5e6f0", false},
        {"3f2b8c1e9d4a-4e6b-8c2d-1a2b3c4d5e6f-", false},
        {"3f2b8c1e-9d4a-4e6b-8c2d_1a2b3c4d5e6f", false},
        {"3f2b8c1g-9d4a-4e6b-8c2d-1a2b3c4d5e6f", false},
        {"", false},
    };
    // The refused rows break one rule at a time: upper-case letters, 35 or 37 characters, a wrong
    // separator, a letter beyond f. The row ending in a hyphen still has 36 characters and four
    // hyphens, so only checking their positions catches it.
    for (const auto& [id, kept] : cases)
        EXPECT_EQ(is_acceptable_device_id(id), kept) << id;

    const std::string first = new_device_id();
    const std::string second = new_device_id();
    for (const auto& id : {first, second}) {
        EXPECT_TRUE(is_acceptable_device_id(id)) << id;
        // Index 14 is the first digit of the third group, which holds the UUID version. Index 19
        // opens the fourth group, where the standard variant allows only 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
    EXPECT_NE(first, second);
}

TEST(RemoteAccessFolder, IdIsTheDigestOfThePathAndTheLabelItsLastNameCut) {
    const Folder projects = make_folder("/home/me/Projects");
    // The id depends on the path alone, so sharing the same folder again gives the same id. Paths
    // that differ only in case are different folders.
    EXPECT_EQ(projects, (Folder{"f-f9e1abcfa6c80573", "/home/me/Projects", "Projects"}));
    EXPECT_EQ(make_folder("/home/me/Projects").id, projects.id);
    EXPECT_NE(make_folder("/home/me/projects").id, projects.id);

    // The root has no last name to take, so the label falls back to the path itself.
    EXPECT_EQ(make_folder("/").label, "/");
    const std::string long_name(100, 'a');
    EXPECT_EQ(make_folder("/x/" + long_name).label, std::string(80, 'a'));
    // Characters, not bytes: 80 of the two-byte "é" stay whole.
    std::string accents;
    // Ninety accents are 180 bytes; keeping 80 characters leaves 160 bytes. A cut at 80 bytes
    // would keep only 40 of them.
    for (int i = 0; i < 90; ++i)
        accents += "\xc3\xa9";
    EXPECT_EQ(make_folder("/x/" + accents).label, accents.substr(0, 160));
    // A file name on Linux may hold bytes that are not UTF-8, yet the parser refuses a state file
    // containing them. The byte 0xff therefore becomes U+FFFD, the three bytes ef bf bd, in the
    // path as well as the label.
    const Folder odd = make_folder("/x/a\xff");
    EXPECT_EQ(odd.path, "/x/a\xef\xbf\xbd");
    EXPECT_EQ(odd.label, "a\xef\xbf\xbd");

    const std::vector<Folder> list = {make_folder("/a"), projects, make_folder("/b")};
    EXPECT_EQ(find_folder_by_id(list, projects.id), projects);
    // Ids are compared exactly: the right digits in upper case find nothing.
    EXPECT_EQ(find_folder_by_id(list, "F-F9E1ABCFA6C80573"), std::nullopt);
}

// A data folder with the state's file in it.
struct DataFolder {
    TempDir dir;
    // Must be the name that load adds to the folder it is given, since the tests plant and inspect
    // the state at this path.
    std::string file() const { return dir.path() + "/remote-access.json"; }
};

TEST(RemoteAccessLoad, FirstLaunchWritesTheDefaultsWithANewIdAndLogsOff) {
    TempDir home;
    // The test creates neither of these two levels, so load has to make the missing folders before
    // it can write.
    const std::string data = home.path() + "/share/com.corvantile.desktop";
    Lines log;
    test_support::FakePowerInhibitor power;
    RemoteAccessState state(log.sink(), power);
    state.load(data);

    const Persisted loaded = state.persisted.copy();
    EXPECT_TRUE(is_acceptable_device_id(loaded.device_id));
    // The new id cannot be known beforehand, so it is copied from the result; the comparison then
    // shows that every other field is at its default.
    Persisted expected;
    expected.device_id = loaded.device_id;
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(read_file(data + "/remote-access.json"), remote_access_file_text(expected));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"remote access: off"});
    struct stat info {};
    ASSERT_EQ(::stat((data + "/remote-access.json").c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RemoteAccessLoad, AFileThatIsAlreadyAsSavedIsNotWrittenAgain) {
    DataFolder data;
    // A save writes a temporary file and renames it into place. Both files exist until the rename,
    // so a rewritten file has another inode number, and an unchanged one shows that no save took
    // place.
    const auto identity = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(data.file().c_str(), &info), 0);
        return std::pair(info.st_ino, info.st_mode & 0777);
    };
    // Builds a fresh state each time, as a new start of the program would, so what carries over
    // from one call to the next comes from the file.
    const auto load = [&] {
        Lines log;
        test_support::FakePowerInhibitor power;
        RemoteAccessState state(log.sink(), power);
        state.load(data.dir.path());
        return state.persisted.copy();
    };
    // The first call finds no file and creates it; the identity taken afterwards is the baseline
    // for the second call.
    const Persisted first = load();
    const auto saved = identity();
    // A start that finds the file as the last save left it: not replaced.
    EXPECT_EQ(load(), first);
    EXPECT_EQ(identity(), saved);
    // The same record laid out otherwise, or readable by others: saved back as the save writes.
    for (const bool other_layout : {true, false}) {
        // Each pass disturbs one thing. The added newlines still parse to the same record but
        // differ from the text a save writes; the mode 0644 leaves the text alone. The second pass
        // starts from the file the first one had repaired.
        if (other_layout)
            write_file(data.file(), read_file(data.file()) + "\n\n");
        else
            ::chmod(data.file().c_str(), 0644);
        EXPECT_EQ(load(), first);
        EXPECT_EQ(read_file(data.file()), remote_access_file_text(first));
        // Only the permission bits are compared, because the repair is expected to replace the
        // file and so change its inode.
        EXPECT_EQ(identity().second, 0600u);
    }
}

TEST(RemoteAccessLoad, AnUnacceptableIdIsReplacedAndEveryOtherFieldSurvives) {
    for (const std::string id :
         {"00000000-0000-4000-8000-000000000000", "3F2B8C1E-9D4A-4E6B-8C2D-1A2B3C4D5E6F",
          "3f2b8c1e-9d4a-4e6b-8c2d-1a2b3c4d5e6", ""}) {
        DataFolder data;
        Persisted stored = golden_record();
        // Load drops folders that do not exist, and the golden path need not exist on the machine
        // running the test. The temporary folder does, so the list survives the load.
        stored.folders = {make_folder(data.dir.path())};
        stored.device_id = id;
        write_file(data.file(), remote_access_file_text(stored));
        Lines log;
        test_support::FakePowerInhibitor power;
        RemoteAccessState state(log.sink(), power);
        state.load(data.dir.path());

        const Persisted loaded = state.persisted.copy();
        EXPECT_TRUE(is_acceptable_device_id(loaded.device_id)) << id;
        // Taking over the new id leaves the other fields as they were planted, so equality shows
        // that only the id changed.
        stored.device_id = loaded.device_id;
        EXPECT_EQ(loaded, stored) << id;
        EXPECT_EQ(read_file(data.file()), remote_access_file_text(stored)) << id;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"remote access: on"}) << id;
        // A bad id is repaired in place. Unlike an unreadable file, it does not cause a reset, so
        // no copy is set aside.
        EXPECT_FALSE(fs::exists(data.file() + ".bak")) << id;
    }
}

TEST(RemoteAccessLoad, MissingKeysTakeDefaultsAndVanishedFoldersAreDropped) {
    DataFolder data;
    const std::string kept = data.dir.path() + "/kept";
    fs::create_directories(kept);
    // Exists but is a regular file, so it shows that a shared path must be a directory and not
    // merely be present.
    write_file(data.dir.path() + "/plain", "x");
    write_file(data.file(), std::string("{\"deviceId\":\"") + kGoodId +
                                "\",\"on\":false,\"keepAwake\":true,\"folders\":[" +
                                "{\"id\":\"f-1\",\"path\":\"" + data.dir.path() +
                                "/gone\",\"label\":\"gone\"}," + "{\"id\":\"f-2\",\"path\":\"" +
                                kept + "\",\"label\":\"kept\"}," + "{\"id\":\"f-3\",\"path\":\"" +
                                data.dir.path() + "/plain\",\"label\":\"plain\"}]}");
    Lines log;
    test_support::FakePowerInhibitor power;
    RemoteAccessState state(log.sink(), power);
    state.load(data.dir.path());

    Persisted expected;
    expected.device_id = kGoodId;
    expected.keep_awake = true;
    // The id comes from the file as stored and is not recomputed: make_folder would have given a
    // digest, not f-2.
    expected.folders = {{"f-2", kept, "kept"}};
    EXPECT_EQ(state.persisted.copy(), expected);
    EXPECT_EQ(read_file(data.file()), remote_access_file_text(expected));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"remote access: off"});
}

TEST(RemoteAccessLoad, NoDataFolderStartsOffAndNeverSaves) {
    Lines log;
    test_support::FakePowerInhibitor power;
    RemoteAccessState state(log.sink(), power);
    state.load(std::nullopt);
    EXPECT_TRUE(is_acceptable_device_id(state.persisted.copy().device_id));
    // Without a path a save has nowhere to write. The save below returns without logging a
    // failure, and the change lives in memory only.
    EXPECT_EQ(state.state_path.copy(), std::nullopt);
    state.persisted.with([](Persisted& p) { p.on = true; });
    state.save();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"remote access: off"});
}

// A file that was there but could not be used resets the state, and the user's file is kept
// beside before the reset is written over it; a later save leaves that copy alone.
TEST(RemoteAccessLoad, AnUnusableFileIsKeptAsBakBeforeTheResetReplacesIt) {
    // Starts with a valid "on": true and is refused only for the -1 further on. If load kept what
    // it had read up to that point, the state would come out on and the check below would fail.
    const std::string invalid = R"({"on": true, "used": [["n", -1]]})";
    struct Case {
        std::string name;
        // Puts the unusable thing in place before the state exists, since load is what discovers
        // it.
        std::function<void(const DataFolder&)> plant;
    };
    const Case cases[] = {
        {"invalid", [&](const DataFolder& d) { write_file(d.file(), invalid); }},
        {"duplicate key",
         [&](const DataFolder& d) { write_file(d.file(), R"({"on": true, "on": true})"); }},
        {"a folder where the file should be",
         [&](const DataFolder& d) {
             // The content inside lets the test see that the folder was moved aside whole, not
             // emptied or deleted.
             fs::create_directories(d.file());
             write_file(d.file() + "/inside", "mine");
         }},
    };
    for (const auto& c : cases) {
        DataFolder data;
        c.plant(data);
        const bool was_folder = fs::is_directory(data.file());
        // An older copy already sits at the backup name, so the test also shows that the newly
        // refused file takes its place.
        if (!was_folder)
            write_file(data.file() + ".bak", "an older copy");
        // Read before load, which moves this text to the backup name and writes the defaults over
        // the original.
        const std::string before = was_folder ? "" : read_file(data.file());
        Lines log;
        test_support::FakePowerInhibitor power;
        RemoteAccessState state(log.sink(), power);
        state.load(data.dir.path());

        const Persisted loaded = state.persisted.copy();
        EXPECT_FALSE(loaded.on) << c.name;
        EXPECT_EQ(read_file(data.file()), remote_access_file_text(loaded)) << c.name;
        if (was_folder) {
            EXPECT_EQ(read_file(data.file() + ".bak/inside"), "mine") << c.name;
        } else {
            EXPECT_EQ(read_file(data.file() + ".bak"), before) << c.name;
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"remote access: off"}) << c.name;

        // Later saves replace only the new file.
        state.persisted.with([](Persisted& p) { p.keep_awake = true; });
        // The file is now one that load wrote itself, so this save must replace it without making
        // another backup; otherwise the user's copy would be lost to the defaults.
        state.save();
        EXPECT_TRUE(parse_remote_access_file(read_file(data.file()))->keep_awake) << c.name;
        if (!was_folder) {
            EXPECT_EQ(read_file(data.file() + ".bak"), before) << c.name;
        }
    }
}

TEST(RemoteAccessSave, AFailedSaveIsLoggedAndTheChangeStaysInMemory) {
    DataFolder data;
    Lines log;
    test_support::FakePowerInhibitor power;
    RemoteAccessState state(log.sink(), power);
    state.load(data.dir.path());
    // A folder with something in it where the file goes: the save cannot rename over it.
    fs::remove(data.file());
    // Renaming a regular file onto a directory fails with EISDIR, which gives the error text
    // expected below. This is set up after load, which would have moved the folder aside.
    fs::create_directories(data.file() + "/x");
    state.persisted.with([](Persisted& p) { p.on = true; });
    state.save();

    const auto lines = log.lines();
    // The first line is the one load logs; the second is the failure.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "remote access: could not save its state: " + std::string(std::strerror(EISDIR)));
    EXPECT_TRUE(state.persisted.copy().on);
    EXPECT_TRUE(fs::is_directory(data.file()));
    // The temporary file of the failed save is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(data.dir.path()), {}), 1);

    // Once the obstacle is gone, a plain second save writes the change that had stayed in memory,
    // without it being made again.
    fs::remove_all(data.file());
    state.save();
    EXPECT_TRUE(parse_remote_access_file(read_file(data.file()))->on);
}

TEST(RemoteAccessSave, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    DataFolder data;
    TempDir elsewhere;
    const std::string target = elsewhere.path() + "/target";
    write_file(target, "untouched");
    test_support::FakePowerInhibitor power;
    RemoteAccessState state([](std::string_view) {}, power);
    state.load(data.dir.path());
    // The save uses this name for its temporary file. Opening it in the ordinary way would follow
    // the link and overwrite the target, so the link itself has to be got out of the way first. It
    // is planted after load so that the save below is the one that meets it.
    fs::create_symlink(target, data.file() + ".tmp");
    state.persisted.with([](Persisted& p) { p.open_at_login = true; });
    state.save();
    EXPECT_EQ(read_file(target), "untouched");
    EXPECT_TRUE(parse_remote_access_file(read_file(data.file()))->open_at_login);
}

// Changes from many threads, each followed by its own save: every save succeeds and the file
// ends as the last state in memory, never an older snapshot renamed late.
TEST(RemoteAccessSave, ConcurrentSavesAllSucceedAndTheFileEndsAtTheLastState) {
    DataFolder data;
    Lines log;
    test_support::FakePowerInhibitor power;
    RemoteAccessState state(log.sink(), power);
    state.load(data.dir.path());
    constexpr int kThreads = 4;
    constexpr int kChanges = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&state, t] {
            // The thread number is captured by value because the outer loop goes on changing it.
            // The state is shared by reference and outlives the threads, which are joined below.
            for (int i = 0; i < kChanges; ++i) {
                // The push happens inside with, so changes from different threads do not overwrite
                // each other; the final count depends on that.
                state.persisted.with([&](Persisted& p) {
                    p.used.push_back({"n-" + std::to_string(t) + "-" + std::to_string(i),
                                      static_cast<std::uint64_t>(i)});
                });
                state.save();
            }
        });
    for (auto& thread : threads)
        thread.join();

    // A failed save would have added a line, so this single line from load shows that all of them
    // succeeded.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"remote access: off"});
    const Persisted last = state.persisted.copy();
    // Four threads with 25 changes each make 100 entries.
    EXPECT_EQ(last.used.size(), std::size_t{kThreads * kChanges});
    EXPECT_EQ(read_file(data.file()), remote_access_file_text(last));
    EXPECT_FALSE(fs::exists(data.file() + ".tmp"));
}

} // namespace
} // namespace corvantile
