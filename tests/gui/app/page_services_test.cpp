// Downloads, the launcher icon and the web cache in the real application: real downloads from
// the loopback page server into the session's Downloads folder, the icon as the X server holds
// it, the engine's own cache.
#include "driver.hpp"

#include "base/json.hpp"
#include "platform/gtk/main_window.hpp"
#include "test_support/temp_dir.hpp"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

// Last: the X headers define names (None, Bool) that the headers above use.
#include <gdk/gdkx.h>

namespace corvantile::gui_test {
namespace {

constexpr const char* kTestPageReady =
    "typeof window.call === 'function' && document.readyState === 'complete'";

std::string downloads_folder() {
    return std::string(std::getenv("HOME")) + "/Downloads";
}

std::optional<std::string> attribute(const std::string& path, const char* name) {
    char value[512];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return std::string(value, std::size_t(n));
}

std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool saw_lines(const std::string& line, std::size_t count) {
    return Driver::wait_until([&] { return count_lines(log_lines(), line) >= count; });
}

void start_download(Driver& d, const std::string& url) {
    d.exec("location.href = " + to_compact(Json(url)) + ";");
}

// Through a frame of the page: the top page's own loads of another site open outside.
void start_download_in_frame(Driver& d, const std::string& url) {
    d.exec("{ const frame = document.createElement('iframe'); frame.src = " +
           to_compact(Json(url)) + "; document.body.appendChild(frame); }");
}

TEST(Gui, DownloadsAreSavedUnderFreeNamesMarkedWithTheirOriginAndProgramsFromElsewhereRefused) {
    const std::string saved = "download: saved (T-2313)";
    const std::string refused_line = "download: refused a file that runs when opened, from " +
                                     other_origin_url("") + " (P-1188 DESKTOP-5)";
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const std::string folder = downloads_folder();

        // One address twice: two files, each download finishing at its own.
        start_download(d, app_origin_url("/download/report.tar.gz?v=1"));
        ASSERT_TRUE(saw_lines(saved, 1));
        start_download(d, app_origin_url("/download/report.tar.gz?v=1"));
        ASSERT_TRUE(saw_lines(saved, 2));
        for (const std::string name : {"report.tar.gz", "report (1).tar.gz"}) {
            SCOPED_TRACE(name);
            const std::string path = folder + "/" + name;
            EXPECT_EQ(test_support::read_file(path), "payload of report.tar.gz");
            // The origin only: no path, no query.
            EXPECT_EQ(attribute(path, "user.xdg.origin.url"), app_origin_url(""));
            EXPECT_EQ(attribute(path, "user.com.corvantile.desktop.agent"), "Corvantile");
            EXPECT_EQ(attribute(path, "user.com.corvantile.desktop.type"),
                      "LSQuarantineTypeWebDownload");
        }

        // A program from another origin, directly or through a redirect on the application's
        // own site, is refused; a program of the application's origin is saved. A suggested
        // name with a path keeps only its base name.
        start_download_in_frame(d, other_origin_url("/download/setup.EXE"));
        ASSERT_TRUE(saw_lines(refused_line, 1)) << test_support::read_file(log_path());
        start_download_in_frame(
            d, app_origin_url("/redirect?to=" + other_origin_url("/download/tool.AppImage")));
        ASSERT_TRUE(saw_lines(refused_line, 2));
        start_download(d, app_origin_url("/download/..%2F..%2Finstall.sh"));
        ASSERT_TRUE(saw_lines(saved, 3));
        // A download that really fails leaves no file behind.
        start_download(d, app_origin_url("/download-fail/broken.zip"));
        ASSERT_TRUE(saw_lines("download: failed (T-2313)", 1))
            << test_support::read_file(log_path());
        // Another download after it, finished: the engine is done with the ones before.
        start_download_in_frame(d, other_origin_url("/download/notes.txt"));
        ASSERT_TRUE(saw_lines(saved, 4));

        EXPECT_EQ(test_support::read_file(folder + "/install.sh"), "payload of ../../install.sh");
        EXPECT_EQ(folder_names(folder),
                  (std::vector<std::string>{"install.sh", "notes.txt", "report (1).tar.gz",
                                            "report.tar.gz"}));
        EXPECT_EQ(attribute(folder + "/notes.txt", "user.xdg.origin.url"), other_origin_url(""));
        EXPECT_EQ(count_lines(log_lines(),
                              "download: saving https to " + folder + "/install.sh (T-2313)"),
                  1u);
        // The page never left.
        EXPECT_TRUE(d.until(kTestPageReady));

        // Finished files are among the desktop's recent files.
        const std::string recent =
            std::string(std::getenv("HOME")) + "/.local/share/recently-used.xbel";
        EXPECT_TRUE(Driver::wait_until([&] {
            const std::string text = test_support::read_file(recent);
            return text.find("report%20(1).tar.gz") != std::string::npos &&
                   text.find("notes.txt") != std::string::npos;
        }));
    });
}

// xdg-user-dirs points the download folder at the home folder once ~/Downloads is deleted.
// Downloads then go to ~/Downloads, made private, and never land in the home folder, with a
// dot-file name or not. (The engine drops a leading dot from the name a server suggests:
// ".bashrc" comes as "bashrc".)
TEST(Gui, ADownloadFolderResetToTheHomeFolderSavesInDownloadsAndNeverInHome) {
    const std::string home = std::getenv("HOME");
    std::filesystem::create_directories(home + "/.config");
    test_support::write_file(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME\"\n");
    ASSERT_FALSE(std::filesystem::exists(downloads_folder()));
    const std::string saved = "download: saved (T-2313)";
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        std::size_t count = 0;
        for (const char* name : {".bashrc", ".bashrc", ".EXE", ".EXE"}) {
            start_download_in_frame(d, other_origin_url(std::string("/download/") + name));
            ASSERT_TRUE(saw_lines(saved, ++count)) << name;
        }
        const std::string folder = downloads_folder();
        EXPECT_EQ(folder_names(folder),
                  (std::vector<std::string>{"EXE", "EXE (1)", "bashrc", "bashrc (1)"}));
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        for (const char* name : {".bashrc", "bashrc", "bashrc (1)", ".EXE", "EXE", "EXE (1)"})
            EXPECT_FALSE(std::filesystem::exists(home + "/" + name)) << name;
        EXPECT_EQ(count_lines(log_lines(),
                              "download: saving https to " + folder + "/bashrc (1) (T-2313)"),
                  1u);
    });
}

// The window's icon as the X server holds it: xprop's listing of _NET_WM_ICON.
std::string net_wm_icon(Driver& d) {
    const unsigned long xid = d.on_main([&] {
        auto& window = dynamic_cast<platform::gtk::GtkMainWindow&>(d.main_window());
        return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())));
    });
    const std::string command = "xprop -id " + std::to_string(xid) + " _NET_WM_ICON";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out.substr(0, out.find('\n'));
}

// A PNG of one colour, as the page sends it (base64).
std::string png_base64(int width, int height, guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    std::string text(encoded);
    g_free(encoded);
    g_free(buffer);
    return text;
}

TEST(Gui, TheLauncherIconChangesIsKeptAndIsReset) {
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const std::string icon_file =
            std::string(std::getenv("HOME")) + "/.local/share/com.corvantile.desktop/app-icon.png";
        const std::string packaged = net_wm_icon(d);
        EXPECT_EQ(packaged.find("Icon (24 x 24)"), std::string::npos) << packaged;

        auto call = [&](const std::string& name, const Json& args) {
            d.exec("call(" + to_compact(Json(name)) + ", 'app_icon_set', " + to_compact(args) +
                   ");");
            return d.wait_for_page("window.results[" + to_compact(Json(name)) + "]");
        };
        EXPECT_EQ(call("set", {{"png", png_base64(24, 24, 0xff0000ff)}}),
                  (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_TRUE(std::filesystem::exists(icon_file));
        EXPECT_FALSE(std::filesystem::exists(icon_file + ".partial"));
        ASSERT_TRUE(Driver::wait_until([&] {
            return net_wm_icon(d).find("Icon (24 x 24)") != std::string::npos;
        })) << net_wm_icon(d);

        // A picture too large to unpack is kept but changes nothing; so does one that does
        // not decode.
        EXPECT_EQ(call("huge", {{"png", png_base64(5000, 5000, 0)}}),
                  (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(call("broken", {{"png", "iVBORw0KGgpicm9rZW4="}}),
                  (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(test_support::read_file(icon_file), std::string("\x89PNG\r\n\x1a\nbroken"));
        // The barrier: a call answered after both icons were handed to the main thread.
        EXPECT_EQ(call("refused", {{"png", "/9j/4AAQ"}}),
                  (Json{{"ok", false}, {"error", "app icon is not a PNG"}}));
        EXPECT_EQ(d.on_main([] { return 0; }), 0);
        EXPECT_NE(net_wm_icon(d).find("Icon (24 x 24)"), std::string::npos) << net_wm_icon(d);

        EXPECT_EQ(call("reset", Json::object()), (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_FALSE(std::filesystem::exists(icon_file));
        ASSERT_TRUE(Driver::wait_until([&] { return net_wm_icon(d) == packaged; }))
            << net_wm_icon(d);
    });
}

// The records of the engine's disk cache, wherever under the session's cache folder the
// engine keeps them.
std::size_t cached_records() {
    std::size_t records = 0;
    std::error_code error;
    const std::string root = std::string(std::getenv("HOME")) + "/.cache";
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().string().find("/Records/") != std::string::npos)
            ++records;
    return records;
}

TEST(Gui, ClearingTheWebCacheFetchesAgainAndKeepsCookiesAndStorage) {
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        auto hits = [] {
            const auto all = server_hits();
            return std::count_if(all.begin(), all.end(), [](const std::string& hit) {
                return hit.ends_with(" /cached/logo");
            });
        };
        auto fetch_cached = [&](const std::string& name) {
            d.exec("fetch('/cached/logo').then((r) => r.text()).then((t) => { window[" +
                   to_compact(Json(name)) + "] = t; });");
            ASSERT_EQ(d.wait_for_page("window[" + to_compact(Json(name)) + "]"), "cached logo");
        };
        d.exec("document.cookie = 'kept=1; max-age=3600'; localStorage.setItem('kept', 'yes');");
        fetch_cached("first");
        fetch_cached("second");
        EXPECT_EQ(hits(), 1);
        // The engine stores the answer in its disk cache after the page had it; a clear before
        // that would find nothing to remove. The barrier: the stored record on disk (the only
        // answer of the session that may be cached).
        ASSERT_TRUE(Driver::wait_until([] { return cached_records() > 0; }));

        d.exec("call('clear', 'clear_web_cache', {});");
        EXPECT_EQ(d.wait_for_page("window.results.clear"),
                  (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(count_lines(log_lines(), "web cache: emptied on log-out (T-3831)"), 1u);
        EXPECT_EQ(cached_records(), 0u);
        fetch_cached("third");
        EXPECT_EQ(hits(), 2);
        EXPECT_EQ(*d.eval("document.cookie"), "kept=1");
        EXPECT_EQ(*d.eval("localStorage.getItem('kept')"), "yes");
    });
}

} // namespace
} // namespace corvantile::gui_test

namespace corvantile::gui_test {
namespace {

// On the workbench page (the rig serves it for this case): its download link saves a file.
TEST(Gui, TheWorkbenchsDownloadLinkSavesAMarkedFile) {
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until("document.getElementById('download-program') && "
                            "document.readyState === 'complete'"));
        d.exec("document.getElementById('download-program').click();");
        ASSERT_TRUE(saw_lines("download: saved (T-2313)", 1));
        const std::string path = downloads_folder() + "/setup.exe";
        EXPECT_EQ(test_support::read_file(path), "payload of setup.exe");
        EXPECT_EQ(attribute(path, "user.xdg.origin.url"), app_origin_url(""));
        take_screenshot("workbench-download");
    });
}

} // namespace
} // namespace corvantile::gui_test
