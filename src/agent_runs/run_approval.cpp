/*
 * Builds the question a user answers before an agent starts on this computer, and reads the answer
 * back. ask_run_approval finds the repository and the home folder, has approval_dialog compose the
 * text, waits for a button and maps it with approval_answer. The prompt and the folder pass
 * through visible_text on their way into the dialog. approval_key names what an "until quit"
 * answer covers; ask_run_approval neither looks in the set of remembered approvals nor adds to it,
 * so its caller has to do both.
 */
#include "agent_runs/run_approval.hpp"

#include "agent_runs/launch_helpers.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

#include <sodium.h>

namespace corvantile {

namespace {

// Counted in code points, after white space is collapsed. Head, tail and the three characters
// between them make at most 273, so a shortened prompt stays below the length shown whole, and the
// two pieces cannot overlap.
constexpr std::size_t kExcerptWhole = 280;
constexpr std::size_t kExcerptHead = 180;
constexpr std::size_t kExcerptTail = 90;

// Combining marks one letter may carry in the dialog: enough for every script's real text,
// too few to draw over the neighbouring lines.
constexpr int kMarksPerLetter = 4;

// Zero-width characters and the controls that change text direction, which could make the dialog
// show text in another order than the program reads it. visible_text drops these without a trace,
// while those of is_invisible leave an escape. U+200D is among them, so joined emoji come apart.
bool is_hidden_format(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// The other code points that draw nothing (Unicode's Default_Ignorable_Code_Point, the
// interlinear annotation marks and the tag characters): text the program reads that the
// dialog would not show.
bool is_invisible(char32_t c) {
    // U+034F also lies in the first range of is_combining_mark; visible_text tests for invisible
    // characters first, so it is shown as an escape.
    return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x206A && c <= 0x206F) ||
           c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 ||
           (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Combining marks of the blocks made of them (the ones stacked to draw over other lines).
bool is_combining_mark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
           (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

// "<U+E0041>": what stands in the dialog for a code point that draws nothing.
std::string visible_escape(char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    // Takes the lowest four bits first and inserts at the front, going on until the value is used
    // up and there are four digits: U+00AD yields D, A, 0, 0 and reads "<U+00AD>".
    for (char32_t rest = c; rest != 0 || digits.size() < 4; rest >>= 4)
        digits.insert(digits.begin(), kHex[rest & 0xF]);
    return "<U+" + digits + ">";
}

// decode_at moves `pos` forward itself, hence the loop without a step. Working on code points lets
// prompt_excerpt cut at any index without splitting a UTF-8 sequence.
std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();)
        out.push_back(utf8::decode_at(text, pos));
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text)
        utf8::append(out, c);
    return out;
}

// Returns a view into the caller's text, as trim_start does, so that text must outlive the result.
std::u32string_view trim_end(std::u32string_view text) {
    while (!text.empty() && utf8::is_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::u32string_view trim_start(std::u32string_view text) {
    while (!text.empty() && utf8::is_white_space(text.front()))
        text.remove_prefix(1);
    return text;
}

// Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". "/a" gives "/"; the root, or a
// name without a slash, comes back unchanged.
std::string parent_folder(const std::string& folder) {
    std::string_view path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/")
        return folder;
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

// Turns an index into the button's own text, so that answers do not depend on the order of the
// buttons. No button and an index past the end both give nothing, which the callers treat as no
// consent.
std::optional<std::string> button_text(const MessageDialogSpec& dialog,
                                       std::optional<std::size_t> button) {
    if (!button || *button >= dialog.buttons.size())
        return std::nullopt;
    return dialog.buttons[*button];
}

} // namespace

// The user decides on the strength of this sentence, so it has to change together with the way a
// harness is launched. `mode` is read only for a Claude run with `exec`. Neither switch has a
// default, which lets the compiler warn about a new enumerator; until it is given a sentence, the
// result is empty and the dialog describes no mode.
std::string_view mode_sentence(Harness harness, bool exec, PermissionMode mode) {
    if (exec) {
        switch (harness) {
        case Harness::claude:
            if (mode == PermissionMode::acceptEdits)
                return "It changes files there without asking. Its commands go through "
                       "Corvantile' approvals, which may answer them for you.";
            if (mode == PermissionMode::auto_)
                return "It decides for itself which file changes and commands need approval.";
            // The sentence for the modes not named above, so a new permission mode would be
            // described this way too.
            return "It asks before it changes a file or runs a command.";
        case Harness::codex:
            return "It changes files there and runs commands without asking (Codex's "
                   "workspace-write sandbox).";
        case Harness::grok:
        case Harness::pi:
        case Harness::openclaw:
            return "It approves all of its own tool use: file changes and commands run without "
                   "asking.";
        case Harness::hermes:
            return "It changes files and runs commands without asking. Only commands Hermes "
                   "rates dangerous come back to Corvantile for approval.";
        case Harness::opencode:
            return "It changes files and runs commands there without asking. Paths outside that "
                   "folder come back to Corvantile for approval.";
        case Harness::dsh:
            return "It changes files and runs commands in that folder without asking (DeepSeek "
                   "Harness's workspace-write sandbox). Anything wider comes back to Corvantile "
                   "for approval.";
        case Harness::droid:
            return "It changes files and runs reversible commands there without asking (Droid's "
                   "medium autonomy). Anything riskier ends the run.";
        case Harness::qwen:
        case Harness::omp:
        case Harness::pool:
        case Harness::copilot:
        case Harness::cline:
            return "It asks before it changes a file or runs a command. Corvantile' approvals "
                   "answer, and may answer them for you.";
        }
        return {};
    }
    // From here on the run has no `exec`. That does not make it read-only for every harness: some
    // sentences below say that commands run and files change all the same.
    switch (harness) {
    case Harness::codex:
        return "It runs in Codex's read-only sandbox: it cannot change files, but the commands "
               "it runs can read any file you can on this computer.";
    case Harness::grok:
        return "It can run commands and change files in that folder - and beyond it - without "
               "asking: Grok approves all of its own tool use.";
    case Harness::hermes:
        return "It can run commands and change files in that folder - and beyond it - without "
               "asking. Only commands Hermes rates dangerous come back to Corvantile, which "
               "refuses them in a chat.";
    case Harness::qwen:
        return "It runs in Qwen Code's plan mode: it cannot change files or run commands, but it "
               "can read any file you can on this computer.";
    case Harness::dsh:
        return "It runs in DeepSeek Harness's read-only sandbox: it cannot change files, but it "
               "can read any file you can on this computer.";
    case Harness::pi:
        return "Pi's shell, edit and write tools are turned off, but it can read any file you "
               "can on this computer.";
    case Harness::droid:
        return "It runs at Droid's read-only autonomy: it cannot change files or run commands, "
               "but it can read any file you can on this computer.";
    case Harness::openclaw:
        return "It can run commands and change files in that folder - and beyond it - without "
               "asking: OpenClaw approves all of its own tool use.";
    case Harness::opencode:
    case Harness::omp:
    case Harness::pool:
    case Harness::copilot:
    case Harness::cline:
        return "It asks before it changes a file or runs a command, and Corvantile refuses "
               "those in a chat - but it can read files in that folder and beyond it without "
               "asking.";
    case Harness::claude:
        // A read-only Claude Code run starts without this dialog.
        return "It asks before it changes a file or runs a command.";
    }
    return {};
}

std::string visible_text(std::string_view text) {
    // Invalid bytes are replaced first, so the loop below decodes well-formed UTF-8 only.
    const std::string valid = utf8::lossy(text);
    std::string out;
    int marks = 0;
    for (std::size_t pos = 0; pos < valid.size();) {
        const char32_t c = utf8::decode_at(valid, pos);
        const bool mark = is_combining_mark(c);
        // Counts marks in a row: the first four after a letter are kept, a fifth is dropped.
        marks = mark ? marks + 1 : 0;
        // Line feeds and tabs become spaces too, so a folder name or a prompt cannot start a line
        // of its own in the dialog and pass for part of its wording.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out.push_back(' ');
        else if (is_invisible(c))
            out += visible_escape(c);
        else if (!is_hidden_format(c) && (!mark || marks <= kMarksPerLetter))
            utf8::append(out, c);
    }
    return out;
}

std::string prompt_excerpt(std::string_view prompt) {
    // Made visible before it is measured, so the escapes count towards the length and the limits
    // hold for what the user sees.
    const std::u32string shown = decode(visible_text(prompt));
    std::u32string joined;
    bool pending_space = false;
    for (char32_t c : shown) {
        if (utf8::is_white_space(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // blanks therefore vanish, trailing ones are never written, and "  a \n b " becomes "a
            // b".
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space)
            joined.push_back(U' ');
        pending_space = false;
        joined.push_back(c);
    }
    if (joined.size() <= kExcerptWhole)
        return encode(joined);
    const std::u32string_view view = joined;
    // Of 1,000 code points the first 180 and the last 90 are shown. Trimming at the cut keeps a
    // space there from doubling the one beside the ellipsis.
    return encode(trim_end(view.substr(0, kExcerptHead))) + " \u2026 " +
           encode(trim_start(view.substr(view.size() - kExcerptTail)));
}

// Up to 1,023 the count is exact; above that the unit stays KB however large the size, so 10 MiB
// reads "10240.0 KB".
std::string size_text(std::size_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    // Tenths of a kilobyte, rounded to nearest with ties to even, in whole numbers.
    const unsigned long long scaled = static_cast<unsigned long long>(bytes) * 10;
    unsigned long long tenths = scaled / 1024;
    const unsigned long long rest = scaled % 1024;
    // 1,280 bytes scale to 12,800, which is 12 tenths with exactly half left over: 12 is even and
    // stays, giving "1.2 KB". 1,792 bytes give 17 and a half, and the odd 17 goes up to "1.8 KB".
    if (rest * 2 > 1024 || (rest * 2 == 1024 && tenths % 2 == 1))
        ++tenths;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " KB";
}

std::string fingerprint(std::string_view text) {
    // Safe from any thread and more than once; SHA-256 needs nothing it could fail to set up.
    [[maybe_unused]] const int ready = sodium_init();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Eight hex digits for the first four digest bytes, plus the terminating NUL that
    // sodium_bin2hex writes. So short a value lets a person compare two texts by eye; it does not
    // prove them equal.
    char hex[9];
    sodium_bin2hex(hex, sizeof hex, digest, 4);
    return hex;
}

std::string standing_instructions_line(std::string_view system_append) {
    // Only the test for blank text uses the trimmed copy. The size and the fingerprint are taken
    // from the bytes as given, so a change in white space alone alters the fingerprint.
    if (utf8::trim(utf8::lossy(system_append)).empty())
        return "No standing instructions.";
    return "With " + size_text(system_append.size()) +
           " of standing instructions from Corvantile (fingerprint " + fingerprint(system_append) +
           ").";
}

// For a worktree the repository is named in place of the run's own folder. The remark about the
// worktree is added after visible_text, and the path is shortened with "~" before it.
std::string folder_line(std::string_view run_folder, const std::optional<std::string>& repo,
                        const std::optional<std::string>& home) {
    if (repo)
        return visible_text(tilde_path(*repo, home)) + " (in a worktree of its own)";
    return visible_text(tilde_path(run_folder, home));
}

MessageDialogSpec approval_dialog(Harness harness, const StartRunInput& input,
                                  const std::string& folder_line) {
    const std::string agent(harness_display_name(harness));
    std::string message = agent + " is about to start on this computer, in:\n" + folder_line +
                          "\n\n" +
                          std::string(mode_sentence(harness, input.exec, input.permissionMode));
    if (input.chrome)
        message += "\n\nIt can also use your own Chrome through Claude in Chrome, signed in as "
                   "you, without asking.";
    // The sentence on the "until quit" button has to match approval_key: the Chrome setting is
    // part of that key, so the text names it whenever the approval would include it.
    message += "\n\nWhat it was asked:\n\u201c" + prompt_excerpt(input.prompt) + "\u201d\n" +
               standing_instructions_line(input.systemAppend) + "\n\n\u201c" +
               std::string(kUntilQuitButton) + "\u201d lets " + agent + " start here again in " +
               (input.chrome ? "the same mode, with your Chrome" : "the same mode") +
               " without this question, until you quit Corvantile.\n\nOnly continue if you "
               "started this in Corvantile just now.";
    MessageDialogSpec spec;
    spec.title = "Let " + agent + " run on this computer?";
    spec.message = std::move(message);
    spec.kind = MessageKind::Warning;
    // approval_answer recognises these buttons by the same constants; a label changed only here
    // would be read as a refusal.
    spec.buttons = {std::string(kRunButton), std::string(kUntilQuitButton),
                    std::string(kCancelButton)};
    return spec;
}

// Offers no "until quit" button, so a confirmation given here speaks for this one start.
MessageDialogSpec full_access_dialog() {
    MessageDialogSpec spec;
    spec.title = kFullAccessTitle;
    spec.message = kFullAccessText;
    spec.kind = MessageKind::Warning;
    spec.buttons = {std::string(kRunWithFullAccessButton), std::string(kCancelButton)};
    return spec;
}

// Refusal is what remains: the cancel button, no button at all and an unknown index all end there,
// so a run starts only on an explicit choice.
ApprovalAnswer approval_answer(const MessageDialogSpec& dialog, std::optional<std::size_t> button) {
    const auto text = button_text(dialog, button);
    if (text == kRunButton)
        return ApprovalAnswer::Once;
    if (text == kUntilQuitButton)
        return ApprovalAnswer::UntilQuit;
    return ApprovalAnswer::Refused;
}

bool full_access_confirmed(const MessageDialogSpec& dialog, std::optional<std::size_t> button) {
    // An empty optional never equals a text, so a dialog without an answer counts as not
    // confirmed.
    return button_text(dialog, button) == kRunWithFullAccessButton;
}

// Returns a copy, because the pointer from find leads into the map and must not be used once the
// caller's access through `with` has ended.
std::optional<std::string> worktree_repo(const PathMap<std::string>& worktree_repos,
                                         std::string_view folder) {
    if (const std::string* repo = worktree_repos.find(folder))
        return *repo;
    return std::nullopt;
}

// Two runs share an approval only when all five fields agree, so another mode, `exec` or Chrome
// setting brings the question back.
ApprovalKey approval_key(const LocalAgentState& state, Harness harness, const std::string& folder,
                         const StartRunInput& input) {
    const bool worktree = state.worktree_repos.with(
        [&folder](const PathMap<std::string>& repos) { return repos.find(folder) != nullptr; });
    ApprovalKey key;
    key.harness = harness_id(harness);
    // A worktree is keyed by its parent folder, so "/t/app/one" and "/t/app/two" both give
    // "/t/app" and one approval covers its siblings. For any other run the folder itself is the
    // key.
    key.folder = worktree ? parent_folder(folder) : folder;
    key.permission_mode = input.permissionMode;
    key.exec = input.exec;
    key.chrome = input.chrome;
    return key;
}

// Works on the caller's set and takes no lock, like remember_approval; if several threads use the
// set, the caller must guard both calls.
bool approved_until_quit(const std::unordered_set<ApprovalKey, ApprovalKeyHash>& approvals,
                         const ApprovalKey& key) {
    return approvals.contains(key);
}

void remember_approval(std::unordered_set<ApprovalKey, ApprovalKeyHash>& approvals,
                       ApprovalKey key) {
    approvals.insert(std::move(key));
}

ApprovalAnswer ask_run_approval(const DialogWaiter& dialogs, const LocalAgentState& state,
                                Harness harness, const std::string& folder,
                                const StartRunInput& input) {
    // The repository is copied out before the dialog opens, so access to the shared map has ended
    // by the time the wait for the user begins.
    auto repo = state.worktree_repos.with(
        [&folder](const PathMap<std::string>& repos) { return worktree_repo(repos, folder); });
    auto home = process_env("HOME");
    // An empty HOME names no folder that "~" could stand for, so it is treated as unset.
    if (home && home->empty())
        home.reset();
    MessageDialogSpec dialog = approval_dialog(harness, input, folder_line(folder, repo, home));
    const auto button = dialogs.ask(dialog, kApprovalDialogLimit);
    // Needs the same dialog that was shown, since the index counts in that dialog's list of
    // buttons.
    return approval_answer(dialog, button);
}

} // namespace corvantile
