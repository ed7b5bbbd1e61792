/*
 * Code under test reaches these fakes through the platform interfaces, while the test sets up
 * behaviour and reads results through their public fields. FakeApp owns the windows and hands out
 * its own members, or itself, as the facilities, so the references last as long as it does.
 * Failures are chosen before the call by a flag or an error text, and callbacks run inside the
 * call unless a test asks to hold them. The classes defined here take no lock around their
 * records, so calls and checks from different threads must not overlap.
 */
#pragma once

// Fakes of the platform interfaces: an application and windows that record what the system
// code asked of them.
#include "platform/app.hpp"
#include "platform/window_control_by_label.hpp"
#include "test_support/fake_audio_out.hpp"
#include "test_support/fake_dialogs.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvantile::test_support {

// State changes take effect inside the call. Actions go to `calls` and scripts to `scripts`, so
// order is kept within each list but not between the two.
class FakeWindow : public platform::Window {
public:
    explicit FakeWindow(platform::WindowSpec spec) : spec(std::move(spec)) {}

    const std::string& label() const override { return spec.label; }
    // Recorded even if the window is already visible: two shows leave two entries.
    void show() override { calls.push_back("show"), visible = true; }
    void hide() override { calls.push_back("hide"), visible = false; }
    void minimize() override { calls.push_back("minimize"), minimized = true; }
    void unminimize() override { calls.push_back("unminimize"), minimized = false; }
    void set_focus() override { calls.push_back("focus"); }
    void set_activation_token(const std::string& token) override {
        // The token is part of the entry, "abc" giving "token abc", so a test can check that it
        // came before "focus".
        calls.push_back("token " + token);
    }
    void toggle_maximize() override { calls.push_back("toggle_maximize"), maximized = !maximized; }
    void start_drag() override { calls.push_back("start_drag"); }
    // Leaves the window in place and raises no event; a test plays the system's part by calling
    // `listener`.
    void request_close() override { calls.push_back("request_close"); }
    bool is_visible() const override { return visible; }
    bool is_minimized() const override { return minimized; }
    bool is_maximized() const override { return maximized; }
    bool is_fullscreen() const override { return fullscreen; }
    // Leaves no entry in `calls`; the flag alone shows the result.
    void set_fullscreen(bool on) override { fullscreen = on; }
    void set_event_listener(std::function<void(platform::WindowEventKind)> l) override {
        // One listener at a time: a later one replaces the earlier. It is empty until set, and
        // calling an empty std::function throws.
        listener = std::move(l);
    }
    void evaluate_script(std::string script) override { scripts.push_back(std::move(script)); }
    // Shares the list with evaluate_script, so a test sees their order but not which of the two
    // was used.
    void publish_script(std::string script) override { scripts.push_back(std::move(script)); }
    void evaluate_script(std::string script, platform::ScriptWorld,
                         std::function<void(Result<std::string>)> done) override {
        scripts.push_back(std::move(script));
        // The script is not run: the text "null" is the answer whatever it says, delivered before
        // this call returns.
        done(std::string("null"));
    }
    void load_url(const std::string& url) override { current_url = url; }
    void reload() override { calls.push_back("reload"); }
    std::string url() const override { return current_url; }

    platform::WindowSpec spec;
    std::vector<std::string> calls;
    std::vector<std::string> scripts;
    std::function<void(platform::WindowEventKind)> listener;
    std::string current_url;
    // A new window counts as visible before any show(), whatever its spec holds.
    bool visible = true, minimized = false, maximized = false, fullscreen = false;
};

// Music players that play what the test says, and count how often they were asked.
class FakeMediaPlayers : public MediaPlayers {
public:
    std::optional<PlayerReport> now_playing() override {
        ++asked;
        return playing;
    }
    std::optional<PlayerReport> playing;
    int asked = 0;
};

class FakeBadge : public Badge {
public:
    Result<void> set_count(std::optional<std::int64_t> count) override {
        // An absent count stays distinct from zero: setting 3 and then none records 3, nullopt.
        counts.push_back(count);
        return {};
    }
    std::vector<std::optional<std::int64_t>> counts;
};

class FakeOpener : public Opener {
public:
    bool open_uri(const std::string& uri) override {
        opened.push_back(uri);
        return true;
    }
    std::vector<std::string> opened;
};

class FakeDownloadFiles : public DownloadFiles {
public:
    Result<void> mark_downloaded(const std::string& path, const DownloadMark& mark) override {
        // Recorded before the refusal, so a refused mark is in the list too.
        marked.emplace_back(path, mark);
        if (refuse_marks)
            return make_error("user.xdg.origin.url: Operation not supported");
        return {};
    }
    void announce_finished(const std::string& path) override { announced.push_back(path); }
    std::vector<std::pair<std::string, DownloadMark>> marked;
    std::vector<std::string> announced;
    bool refuse_marks = false;
};

// Confirms each clear at once, or keeps its completion for the test to run (or never run).
class FakeWebsiteData : public WebsiteData {
public:
    void clear_caches(std::function<void()> done) override {
        // Counts requests, not completions: two held clears give `clears` 2 and two entries in
        // `pending`, which stay there after being run.
        ++clears;
        if (confirm_at_once)
            done();
        else
            pending.push_back(std::move(done));
    }
    bool confirm_at_once = true;
    int clears = 0;
    std::vector<std::function<void()>> pending;
};

// A notification server that keeps what it was shown; a test clicks a notification through
// its handler. By default no server answers (a desktop without one): a test that wants one
// says what it offers. It answers set-up at once unless the test holds the answer back.
class FakeNotifier : public Notifier {
public:
    void start(const std::string& app_id,
               std::function<void(Result<NotificationServer>)> answered) override {
        started_as.push_back(app_id);
        // The answer is fixed here, and a claim error wins over `server`. Changing either field
        // later does not alter an answer already held.
        Result<NotificationServer> answer =
            claim_error ? Result<NotificationServer>(make_error(*claim_error))
                        : Result<NotificationServer>(server);
        if (hold_answer)
            held_answer = [answered = std::move(answered), answer] { answered(answer); };
        else
            answered(answer);
    }
    NotificationShown show(NotificationRequest request,
                           std::function<void(std::string)> failed) override {
        // Kept before any failure is reported, so a notification that failed is still listed.
        shown.push_back(std::move(request));
        if (show_error && failed)
            failed(*show_error);
        // Independent of `show_error`: a refused picture is told in the return value, a failed
        // showing through the callback.
        return NotificationShown{picture_refused};
    }
    NotificationServer server;
    std::optional<std::string> claim_error;
    std::optional<std::string> show_error;
    std::optional<std::string> picture_refused;
    bool hold_answer = false;
    // Holds one answer: a second held start replaces the first.
    std::function<void()> held_answer;
    std::vector<std::string> started_as;
    std::vector<NotificationRequest> shown;
};

// The application and the facilities it hands out, in one object that records what was asked
// of them. The window controls are the framework's own, over the fake windows.
class FakeApp : public platform::App,
                public AppIcon,
                public AppMenu,
                public ThemeControl,
                public WebInspector {
public:
    platform::Window* window(std::string_view label) override {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second.get();
    }
    Result<platform::Window*> create_window(platform::WindowSpec spec) override {
        // Checked first, so a failed creation leaves the existing windows untouched.
        if (fail_window)
            return make_error("no display");
        // Copied because `spec` is moved from below.
        const std::string label = spec.label;
        auto& slot = windows[label];
        // Reusing a label destroys the earlier window, and pointers to it then dangle. The map
        // keeps ownership; callers get a plain pointer.
        slot = std::make_unique<FakeWindow>(std::move(spec));
        return static_cast<platform::Window*>(slot.get());
    }
    void quit() override { quit_called = true; }
    Badge& badge() override { return fake_badge; }
    Opener& opener() override { return fake_opener; }
    AudioOut& audio_out() override { return fake_audio_out; }
    MediaPlayers& media_players() override { return fake_media_players; }
    Notifier& notifier() override { return fake_notifier; }
    AppIcon& icon() override { return *this; }
    AppMenu& menu() override { return *this; }
    DownloadFiles& download_files() override { return fake_download_files; }
    WebsiteData& website_data() override { return fake_website_data; }
    Dialogs& dialogs() override { return fake_dialogs; }
    WindowControl& window_control(std::string_view label) override {
        // Made on first request and then reused, so a label gets the same control each time. It is
        // given the application and the label, not a window pointer.
        auto& control = controls[std::string(label)];
        if (!control)
            control = std::make_unique<platform::WindowControlByLabel>(*this, std::string(label));
        return *control;
    }
    // The label is ignored: all windows share one list of themes, and likewise one inspectable
    // flag.
    ThemeControl& theme(std::string_view) override { return *this; }
    WebInspector& web_inspector(std::string_view) override { return *this; }

    void set_icon(const std::vector<unsigned char>* png) override {
        // Copies the bytes, so the caller's buffer may go afterwards. Null is recorded as nullopt,
        // distinct from an empty image.
        icons.push_back(png ? std::optional(*png) : std::nullopt);
    }
    Result<void> set_view_menu(std::string title, std::vector<MenuItem> items,
                               std::function<void(const std::string&, bool)> on_activate) override {
        // Returns before anything is stored, so a menu set earlier stays.
        if (fail_menu)
            return make_error("no menu");
        menu_title = std::move(title);
        menu_items = std::move(items);
        // A test activates an item by calling this with its id and state; that alone leaves the
        // item's `checked` unchanged.
        menu_handler = std::move(on_activate);
        return {};
    }
    void set_item_checked(const std::string& id, bool checked) override {
        // An unknown id changes nothing.
        for (auto& item : menu_items)
            if (item.id == id)
                item.checked = checked;
    }
    void apply_theme(const ThemeSettings& settings) override { themes.push_back(settings); }
    void set_inspectable(bool on) override { inspectable = on; }
    bool is_inspectable() const override { return inspectable; }
    // Same lookup as window(), but with the concrete type, so a test can reach the records and the
    // listener. Null when no window has the label.
    FakeWindow* fake(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::vector<std::optional<std::vector<unsigned char>>> icons;
    bool fail_window = false;
    bool fail_menu = false;
    bool quit_called = false;
    FakeBadge fake_badge;
    FakeOpener fake_opener;
    FakeDownloadFiles fake_download_files;
    FakeWebsiteData fake_website_data;
    FakeDialogs fake_dialogs;
    FakeAudioOut fake_audio_out;
    FakeMediaPlayers fake_media_players;
    FakeNotifier fake_notifier;
    std::string menu_title;
    std::vector<MenuItem> menu_items;
    std::function<void(const std::string&, bool)> menu_handler;
    std::vector<ThemeSettings> themes;
    bool inspectable = false;
    // Declared after `windows`, so the controls are destroyed before the windows they act on.
    std::map<std::string, std::unique_ptr<platform::WindowControlByLabel>> controls;
};

} // namespace corvantile::test_support
