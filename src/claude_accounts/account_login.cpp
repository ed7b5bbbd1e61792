#include "claude_accounts/account_login.hpp"

#include "base/paths.hpp"
#include "base/secrets.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "claude_accounts/account_folders.hpp"
#include "claude_accounts/output_lines.hpp"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cwctype>
#include <deque>
#include <locale.h>
#include <thread>
#include <unistd.h>

namespace corvantile {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSignInDomains[] = {"claude.ai", "claude.com", "anthropic.com"};
constexpr std::size_t kMaxNameChars = 32;
constexpr std::size_t kMaxCodeBytes = 512;
constexpr std::size_t kMaxUrlBytes = 4096;
constexpr std::size_t kKeptLines = 4;
constexpr std::size_t kMaxKeptLineBytes = 400;
// Lines longer than this are skipped unread: no sign-in link or message Claude Code prints comes
// near it, and a flood must not grow without bound.
constexpr std::size_t kMaxLoginLine = std::size_t{1} << 20;
// The longest a code write may wait for a login that does not read its input.
constexpr std::chrono::milliseconds kCodeWriteLimit{2000};

constexpr std::string_view kLoginOpen =
    "A login is already open. Finish it in your browser, or cancel it.";

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Lower case by the Unicode case mappings of the C.UTF-8 locale, with the two mappings that
// are not one character to one: capital I with dot above, and a capital sigma that ends a word.
std::string lower_case(std::string_view text) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::u32string chars;
    for (std::size_t pos = 0; pos < text.size();)
        chars.push_back(utf8::decode_at(text, pos));
    auto is_letter = [&](char32_t c) {
        return utf8 != locale_t{} && ::iswalpha_l(static_cast<wint_t>(c), utf8);
    };
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'\u0130') {
            out += "i\u0307";
            continue;
        }
        if (c == U'\u03A3') {
            const bool after_letter = i > 0 && is_letter(chars[i - 1]);
            const bool before_letter = i + 1 < chars.size() && is_letter(chars[i + 1]);
            utf8::append(out, after_letter && !before_letter ? U'\u03C2' : U'\u03C3');
            continue;
        }
        char32_t lower = c;
        if (utf8 != locale_t{})
            lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
        utf8::append(out, lower);
    }
    return out;
}

// What one login's two output readers share with its add.
struct LoginOutput {
    std::shared_ptr<Channel> channel;
    std::mutex url_mutex;
    bool url_sent = false;
    std::mutex lines_mutex;
    std::deque<std::string> last_lines;
    ReadDeadline deadline;

    std::string tail() {
        std::lock_guard lock(lines_mutex);
        std::string out;
        for (const auto& line : last_lines) {
            if (!out.empty())
                out += ' ';
            out += line;
        }
        return out;
    }
};

void send_login_url(Channel& channel, const std::string& url) {
    OrderedJson message = OrderedJson::object();
    message["kind"] = "url";
    message["url"] = url;
    channel.send_text(to_compact(message));
}

// Thread body of one reader: the sign-in link goes to the page once for both streams; the
// last few non-empty lines are kept for a failure's answer. Ends at the end of the stream, at
// a line that is not UTF-8, or at the deadline.
void watch_login_output(UniqueFd pipe, std::shared_ptr<LoginOutput> output) {
    try {
        read_output_lines(pipe.get(), output->deadline, kMaxLoginLine, [&](std::string_view line) {
            if (!utf8::is_valid(line))
                return false;
            if (auto url = find_sign_in_url(line)) {
                std::lock_guard lock(output->url_mutex);
                if (!output->url_sent) {
                    output->url_sent = true;
                    if (output->channel) {
                        try {
                            send_login_url(*output->channel, *url);
                        } catch (...) {
                            // A page that went away cannot take the link; the login goes on.
                        }
                    }
                }
            }
            const std::string_view trimmed = utf8::trim(line);
            if (!trimmed.empty() && trimmed.size() <= kMaxKeptLineBytes) {
                std::lock_guard lock(output->lines_mutex);
                output->last_lines.emplace_back(trimmed);
                while (output->last_lines.size() > kKeptLines)
                    output->last_lines.pop_front();
            }
            return true;
        });
    } catch (...) {
        // Out of memory at worst; the add goes on without this stream.
    }
}

// Kills the login child alone and reaps it: what it started (the browser with the sign-in
// page) lives in its group and must survive. Errors are ignored.
void kill_login_child(Child& child) {
    if (!child.status())
        child.signal(SIGKILL);
    (void)child.wait();
}

// The add's account folder, removed on every failure unless kept.
class AccountFolder {
public:
    AccountFolder(int root_fd, std::string id) : m_root(root_fd), m_id(std::move(id)) {}
    ~AccountFolder() {
        if (!m_kept)
            remove_tree_at(m_root, m_id);
    }
    AccountFolder(const AccountFolder&) = delete;
    AccountFolder& operator=(const AccountFolder&) = delete;
    void keep() { m_kept = true; }

private:
    int m_root;
    std::string m_id;
    bool m_kept = false;
};

// The outcome of the login wait: success, or a failure sentence.
struct LoginOutcome {
    std::optional<std::string> failure;
    bool cancelled = false;
};

LoginOutcome wait_for_login(ClaudeAccounts& accounts, const std::string& id) {
    const auto& settings = accounts.settings();
    const auto deadline = Clock::now() + settings.login_limit;
    std::unique_lock lock(accounts.pending_login_lock());
    auto& slot = accounts.pending_login();
    for (;;) {
        // A cancel wakes this wait at once; otherwise the child is looked at every pause.
        accounts.pending_changed().wait_for(lock, settings.login_poll);
        // Emptied by a cancel, or holding a later add's login after one: this login is over.
        if (!slot || slot->account_id != id)
            return {"The login was cancelled.", true};
        auto state = slot->child->try_wait();
        if (!state) {
            slot.reset();
            return {"The login stopped: " + state.error()};
        }
        if (state.value()) {
            const bool success = state.value()->success();
            slot.reset();
            if (success)
                return {};
            return {"The login did not finish."};
        }
        if (Clock::now() >= deadline) {
            auto child = slot->child;
            slot.reset();
            kill_login_child(*child);
            return {"The login timed out. Try again."};
        }
    }
}

} // namespace

std::string clean_account_name(std::string_view text) {
    const std::string_view trimmed = utf8::trim(text);
    std::string spaced;
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const char32_t c = utf8::decode_at(trimmed, pos);
        if (utf8::is_white_space(c))
            spaced += ' ';
        else if (!is_control(c))
            utf8::append(spaced, c);
    }
    std::string out;
    std::size_t pos = 0;
    while (pos < spaced.size()) {
        auto end = spaced.find(' ', pos);
        if (end == std::string::npos)
            end = spaced.size();
        if (end > pos) {
            if (!out.empty())
                out += ' ';
            out.append(spaced, pos, end - pos);
        }
        pos = end + 1;
    }
    return out;
}

Result<std::string> new_account_id() {
    auto id = random_hex(6);
    if (!id)
        return make_error("could not make an id for the account");
    return id;
}

std::span<const std::string_view> claude_sign_in_domains() {
    return kSignInDomains;
}

std::optional<std::string> find_sign_in_url(std::string_view line) {
    constexpr std::string_view kScheme = "https://";
    const auto start = line.find(kScheme);
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(start);
    std::size_t end = rest.size();
    const bool valid = utf8::is_valid(rest);
    for (std::size_t pos = 0; pos < rest.size();) {
        const std::size_t here = pos;
        const char32_t c =
            valid ? utf8::decode_at(rest, pos) : static_cast<unsigned char>(rest[pos++]);
        if (utf8::is_white_space(c) || c == U'"' || c == U'\'' || c == U')' || c == U'<' ||
            c == U'>') {
            end = here;
            break;
        }
    }
    const std::string_view link = rest.substr(0, end);
    std::string_view host = link.substr(kScheme.size());
    host = host.substr(0, host.find_first_of("/?#"));
    bool accepted = false;
    for (std::string_view domain : kSignInDomains) {
        if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                               host[host.size() - domain.size() - 1] == '.'))
            accepted = true;
    }
    if (!accepted || link.size() > kMaxUrlBytes)
        return std::nullopt;
    return std::string(link);
}

std::optional<bool> is_logged_in(const std::optional<Json>& status) {
    if (!status || !status->is_object())
        return std::nullopt;
    auto member = status->find("loggedIn");
    if (member == status->end() || !member->is_boolean())
        return std::nullopt;
    return member->get<bool>();
}

std::string claude_base_config_dir(const EnvMap& login_env, const std::string& home) {
    if (auto it = login_env.find("CLAUDE_CONFIG_DIR"); it != login_env.end())
        return it->second;
    return join_path(home, ".claude");
}

Result<OrderedJson> claude_account_add(ClaudeAccounts& accounts, std::string_view name_argument,
                                       std::shared_ptr<Channel> channel) {
    const auto& settings = accounts.settings();
    const auto usable = accounts.list_accounts();
    if (usable.size() >= kMaxLinkedAccounts)
        return make_error("This computer has " + std::to_string(kMaxLinkedAccounts) +
                          " Claude accounts already.");
    const std::string name = clean_account_name(name_argument);
    if (name.empty())
        return make_error("Give the account a name.");
    if (utf8::count_chars(name) > kMaxNameChars)
        return make_error("Keep the name under 32 characters.");
    const std::string lowered = lower_case(name);
    bool taken = lowered == lower_case("Main");
    for (const auto& entry : usable)
        taken = taken || lowered == lower_case(entry.name);
    if (taken)
        return make_error("You already have an account called " + name + ".");
    const auto home = settings.home();
    if (!home)
        return make_error("Could not find your home folder.");
    auto program = accounts.find_claude_binary();
    if (!program)
        return make_error(program.error());
    {
        std::lock_guard lock(accounts.pending_login_lock());
        if (accounts.pending_login())
            return make_error(std::string(kLoginOpen));
    }

    const std::string root = join_path(*home, ".claude-accounts");
    auto root_fd = open_accounts_root(root, ::getuid());
    if (!root_fd)
        return make_error("Could not make .claude-accounts: " + root_fd.error());
    auto id = new_account_id();
    if (!id)
        return make_error(id.error());
    if (auto made = make_account_folder(root_fd->get(), *id); !made)
        return make_error("Could not make the account's folder: " + made.error());
    AccountFolder folder(root_fd->get(), *id);
    narrow_account_folders(root_fd->get(), *id);
    const std::string dir = join_path(root, *id);
    const EnvMap login_env = settings.login_env ? settings.login_env() : EnvMap{};
    link_shared_claude_files(claude_base_config_dir(login_env, *home), dir, settings.log);

    ChildCommand command = accounts.claude_command(*program, dir);
    command.args({"auth", "login", "--claudeai"})
        .stdin_mode(ChildStdio::kPipe)
        .stdout_mode(ChildStdio::kPipe)
        .stderr_mode(ChildStdio::kPipe)
        .session(ChildSession::kNewSession);
    auto spawned = Child::spawn(command);
    if (!spawned)
        return make_error("Could not start Claude Code's login: " + spawned.error());
    auto child = std::make_shared<Child>(std::move(spawned.value()));

    // The login goes into the slot before its output is read: the page answers the sign-in
    // link with a code at once, and the code must find the login waiting.
    {
        std::unique_lock lock(accounts.pending_login_lock());
        if (accounts.pending_login()) {
            kill_login_child(*child);
            return make_error(std::string(kLoginOpen));
        }
        accounts.pending_login() = PendingLogin{*id, child, child->take_stdin()};
    }
    auto output = std::make_shared<LoginOutput>();
    output->channel = std::move(channel);
    std::thread readers[2] = {
        start_thread("login output", [pipe = std::make_shared<UniqueFd>(child->take_stdout()),
                                      output] { watch_login_output(std::move(*pipe), output); }),
        start_thread("login errors", [pipe = std::make_shared<UniqueFd>(child->take_stderr()),
                                      output] { watch_login_output(std::move(*pipe), output); }),
    };
    accounts.log("claude-accounts: login started for " + *id);

    const LoginOutcome outcome = wait_for_login(accounts, *id);
    // The child is reaped by now. A cancelled login's last words are not wanted.
    output->deadline.stop_after(outcome.cancelled ? std::chrono::milliseconds(0)
                                                  : settings.output_grace);
    for (auto& reader : readers)
        reader.join();

    if (outcome.failure) {
        const std::string& sentence = *outcome.failure;
        const std::string tail = output->tail();
        accounts.log("claude-accounts: login for " + *id + " failed: " + sentence);
        if (tail.empty() || sentence.find("cancelled") != std::string::npos)
            return make_error(sentence);
        return make_error(sentence + " Claude Code said: " + tail);
    }

    if (is_logged_in(accounts.auth_status(*program, dir)) != true)
        return make_error("Claude Code is not logged in on the new account.");

    {
        std::lock_guard lock(accounts.accounts_file_lock());
        const auto file = accounts.accounts_file();
        if (!file)
            return make_error(std::string(kNoDataFolderSentence));
        auto entries = read_claude_accounts(file);
        entries.push_back(StoredAccount{*id, name, utf8::lossy(dir)});
        if (auto written = write_claude_accounts(*file, entries); !written)
            return make_error("Could not keep the account: " + written.error());
    }
    folder.keep();
    accounts.log("claude-accounts: added " + *id);
    return OrderedJson{{"id", *id}, {"name", name}, {"default", false}};
}

Result<Json> claude_account_login_code(ClaudeAccounts& accounts, std::string_view code_argument) {
    const std::string_view code = utf8::trim(code_argument);
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '#' || c == '-' || c == '.' || c == '_' || c == '~';
    };
    if (code.empty() || code.size() > kMaxCodeBytes ||
        !std::all_of(code.begin(), code.end(), allowed))
        return make_error("That does not look like a login code.");
    std::lock_guard lock(accounts.pending_login_lock());
    auto& slot = accounts.pending_login();
    if (!slot || !slot->input)
        return make_error("No login is waiting for a code.");
    const std::string line = std::string(code) + "\n";
    if (auto written = write_all_fd(slot->input.get(), line, kCodeWriteLimit); !written)
        return make_error("Could not pass the code on: " + written.error());
    return Json(nullptr);
}

Result<Json> claude_account_add_cancel(ClaudeAccounts& accounts) {
    {
        std::lock_guard lock(accounts.pending_login_lock());
        auto taken = std::exchange(accounts.pending_login(), std::nullopt);
        if (taken) {
            // Under the lock, so the add's next look finds the child gone, not dying.
            kill_login_child(*taken->child);
            taken->input.reset();
        }
    }
    accounts.pending_changed().notify_all();
    return Json(nullptr);
}

} // namespace corvantile
