/*
 * Pins the wording of the dialogs that ask before an agent run starts, and how the answer is kept.
 * The text helpers are tried alone first, for sizes, standing instructions, prompt excerpts and
 * folders, and the dialog tests then expect their results inside a whole message. The button index
 * a dialog returns is turned into an answer, and a lasting answer is stored under a key built from
 * the program, the folder and the mode. Sentences are compared exactly, so a change of wording has
 * to be made here too.
 */
#include "agent_runs/run_approval.hpp"

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvantile {
namespace {

TEST(RunApproval, SizeLine) {
    // From 1,024 bytes on, the size is divided by 1,024 and shown with one decimal. 3,840 bytes
    // are 3.75, also a tie, and go up to 3.8 because 8 is even, where 1.25 goes down to 1.2.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0 bytes"},    {1, "1 bytes"},       {1'023, "1023 bytes"}, {1'024, "1.0 KB"},
        {1'280, "1.2 KB"}, {1'536, "1.5 KB"},    {1'331, "1.3 KB"},     {3'328, "3.2 KB"},
        {3'840, "3.8 KB"}, {262'144, "256.0 KB"}};
    // 1,280 and 3,328 bytes lie exactly between two tenths: the even one wins.
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(RunApproval, StandingInstructionsLine) {
    EXPECT_EQ(standing_instructions_line(""), "No standing instructions.");
    EXPECT_EQ(standing_instructions_line(" \n\t"), "No standing instructions.");
    // The size has the form size_text gives, so the 1,280 bytes below read 1.2 KB. The whole
    // dialog further down expects this same fingerprint for the same text.
    EXPECT_EQ(standing_instructions_line("be brief"),
              "With 8 bytes of standing instructions from Corvantile (fingerprint b0d33633).");
    EXPECT_EQ(standing_instructions_line(std::string(1'280, 'x')),
              "With 1.2 KB of standing instructions from Corvantile (fingerprint e0f9686c).");
}

TEST(RunApproval, PromptExcerpt) {
    // 280 characters is the longest prompt shown whole. With one more, only the first 180 and the
    // last 90 stay, around an ellipsis: c281 loses the 11 m's in its middle.
    const std::string c280(280, 'c');
    std::string c281 = std::string(180, 'h') + std::string(11, 'm') + std::string(90, 't');
    // White space and control characters become one space, while zero-width and direction
    // characters vanish without one. The literal after \x07 is split because a hex escape takes in
    // every hex digit that follows, so an "and" joined to it would lose its a.
    const std::pair<std::string, std::string> cases[] = {
        {"fix\tthe\n\n  tests", "fix the tests"},
        {"  a\u00a0\u2003b\r\n", "a b"},
        {"zero\u200bwidth \u202eevil\u202c", "zerowidth evil"},
        {"bell\x07"
         "and\x7f"
         "del\u0085next",
         "bell and del next"},
        {"\ufeffbom \u2066iso\u2069", "bom iso"},
        {c280, c280},
        {c281, std::string(180, 'h') + " \u2026 " + std::string(90, 't')},
        // The cut pieces lose the white space at the cut.
        {std::string(179, 'a') + " " + std::string(20, 'b') + " " + std::string(89, 'z'),
         std::string(179, 'a') + " \u2026 " + std::string(89, 'z')},
    };
    for (const auto& [prompt, excerpt] : cases)
        EXPECT_EQ(prompt_excerpt(prompt), excerpt) << prompt;
    // Characters, not bytes.
    const std::string wide = [] {
        // Each é is two bytes in UTF-8, so this is 281 characters in 562 bytes. A cut counted in
        // bytes would keep far fewer characters.
        std::string s;
        for (int i = 0; i < 281; ++i)
            s += "é";
        return s;
    }();
    EXPECT_EQ(utf8::count_chars(prompt_excerpt(wide)), 180u + 3u + 90u);
}

TEST(RunApproval, TextTheDialogCannotDrawIsShownAsEscapesAndMarksAreCapped) {
    const std::string tag_hi = "\U000E0068\U000E0069";
    // One letter under 240 combining accents: four are kept and the rest dropped, and the b after
    // them is untouched.
    std::string zalgo = "a";
    for (int i = 0; i < 240; ++i)
        zalgo += "\u0301";
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Fix the typo." + tag_hi, "Fix the typo.<U+E0068><U+E0069>"},
        {"soft\u00adhyphen \u034f\u061c\u115f\u180e\u3164\ufe0f",
         "soft<U+00AD>hyphen <U+034F><U+061C><U+115F><U+180E><U+3164><U+FE0F>"},
        // Real text keeps its marks: Vietnamese stacks two on one letter.
        {"Vi\u00ea\u0323\u0301t", "Vi\u00ea\u0323\u0301t"},
        {zalgo + "b", "a\u0301\u0301\u0301\u0301b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visible_text(c.text), c.shown) << c.text;
}

TEST(RunApproval, FolderLineShowsHomeAndWorktreesAndNothingHidden) {
    const std::optional<std::string> home = "/home/u";
    EXPECT_EQ(folder_line("/home/u", std::nullopt, home), "~");
    EXPECT_EQ(folder_line("/home/u/proj", std::nullopt, home), "~/proj");
    EXPECT_EQ(folder_line("/srv/proj", std::nullopt, home), "/srv/proj");
    // The second argument is the repository a worktree belongs to. The line names that repository,
    // shortened like other folders, and leaves out the worktree's own path.
    EXPECT_EQ(folder_line("/home/u/wt/x", std::string("/home/u/proj"), home),
              "~/proj (in a worktree of its own)");
    EXPECT_EQ(folder_line("/home/u/proj", std::nullopt, std::nullopt), "/home/u/proj");
    // A folder name can carry a line break or reverse the text around it.
    EXPECT_EQ(folder_line("/home/u/a\nb\u202egpj.exe", std::nullopt, home), "~/a bgpj.exe");
    // The byte FF cannot occur in UTF-8, so the replacement character stands in for it and the
    // line stays valid text.
    EXPECT_EQ(folder_line("/srv/\xff", std::nullopt, home), "/srv/\ufffd");
}

TEST(RunApproval, TheWholeApprovalDialog) {
    StartRunInput input;
    input.harness = Harness::codex;
    // The tab, the line break and the zero-width space show that the message quotes the excerpt
    // and not the prompt as typed.
    input.prompt = "fix\tthe\n tests\u200b";
    input.systemAppend = "be brief";
    const MessageDialogSpec dialog = approval_dialog(Harness::codex, input, "~/proj");
    EXPECT_EQ(dialog.title, "Let Codex run on this computer?");
    EXPECT_EQ(dialog.kind, MessageKind::Warning);
    EXPECT_EQ(dialog.buttons,
              (std::vector<std::string>{"Run", "Allow in this folder until I quit", "Cancel"}));
    EXPECT_EQ(dialog.message,
              "Codex is about to start on this computer, in:\n~/proj\n\nIt changes files there "
              "and runs commands without asking (Codex's workspace-write sandbox).\n\nWhat it "
              "was asked:\n\u201cfix the tests\u201d\nWith 8 bytes of standing instructions "
              "from Corvantile (fingerprint b0d33633).\n\n\u201cAllow in this folder until I "
              "quit\u201d lets Codex start here again in the same mode without this question, "
              "until you quit Corvantile.\n\nOnly continue if you started this in Corvantile "
              "just now.");

    StartRunInput browser;
    browser.prompt = "look";
    browser.chrome = true;
    const std::string message = approval_dialog(Harness::claude, browser, "~").message;
    // One search across the paragraph breaks checks the place of the Chrome paragraph as well as
    // its words: after the mode sentence and before the prompt.
    EXPECT_NE(message.find("It asks before it changes a file or runs a command.\n\nIt can also "
                           "use your own Chrome through Claude in Chrome, signed in as you, "
                           "without asking.\n\nWhat it was asked:\n\u201clook\u201d\nNo "
                           "standing instructions."),
              std::string::npos)
        << message;
    // The lasting permission has to name Chrome, because the approval key tells runs with and
    // without it apart.
    EXPECT_NE(message.find("in the same mode, with your Chrome without this question"),
              std::string::npos);
}

TEST(RunApproval, TheFullAccessDialog) {
    const MessageDialogSpec dialog = full_access_dialog();
    EXPECT_EQ(dialog.title, "Run agent with full access?");
    EXPECT_EQ(dialog.message,
              "This run will execute the agent with full access on this machine: file changes "
              "and shell commands will NOT ask for approval. Only continue if you trust this "
              "task completely.");
    EXPECT_EQ(dialog.kind, MessageKind::Warning);
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Run with full access", "Cancel"}));
    // Only the index of the first button confirms. Cancel, no index at all and an index past the
    // two buttons all count as no.
    EXPECT_TRUE(full_access_confirmed(dialog, 0));
    EXPECT_FALSE(full_access_confirmed(dialog, 1));
    EXPECT_FALSE(full_access_confirmed(dialog, std::nullopt));
    EXPECT_FALSE(full_access_confirmed(dialog, 7));
}

TEST(RunApproval, TheAnswerIsTheButtonsText) {
    // The indexes follow the order of the dialog's buttons. An absent index, or 3, which is past
    // the last button, is a refusal, so a permission needs a button that exists.
    const MessageDialogSpec dialog = approval_dialog(Harness::grok, StartRunInput{}, "/x");
    EXPECT_EQ(approval_answer(dialog, 0), ApprovalAnswer::Once);
    EXPECT_EQ(approval_answer(dialog, 1), ApprovalAnswer::UntilQuit);
    EXPECT_EQ(approval_answer(dialog, 2), ApprovalAnswer::Refused);
    EXPECT_EQ(approval_answer(dialog, std::nullopt), ApprovalAnswer::Refused);
    EXPECT_EQ(approval_answer(dialog, 3), ApprovalAnswer::Refused);
}

TEST(RunApproval, EveryRunThatCanAskHasItsOwnModeSentence) {
    // Equal sentences fall together in the set, so its size counts distinct ones. It holds views,
    // so the text behind each result must outlive the call.
    std::set<std::string_view> sentences;
    for (Harness harness : kAllHarnesses) {
        EXPECT_FALSE(mode_sentence(harness, true, PermissionMode::manual).empty());
        if (harness != Harness::claude) {
            EXPECT_FALSE(mode_sentence(harness, false, PermissionMode::manual).empty());
        }
        sentences.insert(mode_sentence(harness, true, PermissionMode::manual));
        sentences.insert(mode_sentence(harness, false, PermissionMode::manual));
    }
    // With these two, 30 sentences go in for the 14 programs and 19 remain, since programs may
    // share one. If either repeated another sentence, the count would fall short.
    sentences.insert(mode_sentence(Harness::claude, true, PermissionMode::acceptEdits));
    sentences.insert(mode_sentence(Harness::claude, true, PermissionMode::auto_));
    // Distinct rows of the table: 10 for write runs, 9 for read-only runs.
    EXPECT_EQ(sentences.size(), 19u);
    EXPECT_EQ(mode_sentence(Harness::pi, false, PermissionMode::manual),
              "Pi's shell, edit and write tools are turned off, but it can read any file you can "
              "on this computer.");
    EXPECT_EQ(mode_sentence(Harness::claude, true, PermissionMode::acceptEdits),
              "It changes files there without asking. Its commands go through Corvantile' "
              "approvals, which may answer them for you.");
}

TEST(RunApproval, KeysComparePathsByComponentAndWorktreesShareTheirParent) {
    LocalAgentState state;
    state.worktree_repos.with([](PathMap<std::string>& repos) {
        repos.set("/home/u/.worktrees/proj/feature-a", "/home/u/proj");
        repos.set("/home/u/.worktrees/proj/feature-b", "/home/u/proj");
    });
    StartRunInput input;
    input.harness = Harness::codex;
    auto key = [&](const std::string& folder) {
        return approval_key(state, Harness::codex, folder, input);
    };
    EXPECT_EQ(key("/home/u/proj").folder, "/home/u/proj");
    // A worktree is keyed by its parent folder, so an approval for feature-a also holds for
    // feature-b. It does not extend to the repository, whose key is its own path.
    EXPECT_EQ(key("/home/u/.worktrees/proj/feature-a").folder, "/home/u/.worktrees/proj");
    EXPECT_EQ(key("/home/u/.worktrees/proj/feature-a"), key("/home/u/.worktrees//proj/feature-b/"));
    EXPECT_EQ(key("/home/u/proj"), key("/home/u//proj/"));
    EXPECT_FALSE(key("/home/u/proj") == key("/home/u/proj2"));
    // A folder inside an approved one has a key of its own, so the approval does not reach down to
    // it.
    EXPECT_FALSE(key("/home/u/proj") == key("/home/u/proj/sub"));

    std::unordered_set<ApprovalKey, ApprovalKeyHash> approvals;
    remember_approval(approvals, key("/home/u/proj"));
    // The trailing slash must give a key that is equal and also hashes alike, or the set would
    // keep two entries.
    remember_approval(approvals, key("/home/u/proj/"));
    EXPECT_EQ(approvals.size(), 1u);
    EXPECT_TRUE(approved_until_quit(approvals, key("/home/u///proj")));
    // Each function alters one member of the approved request. A different mode must ask again,
    // even for the same program in the same folder.
    for (auto change : std::vector<std::function<void(StartRunInput&)>>{
             [](StartRunInput& r) { r.permissionMode = PermissionMode::acceptEdits; },
             [](StartRunInput& r) { r.exec = false; },
             [](StartRunInput& r) { r.chrome = true; },
         }) {
        StartRunInput other = input;
        change(other);
        EXPECT_FALSE(approved_until_quit(
            approvals, approval_key(state, Harness::codex, "/home/u/proj", other)));
    }
    // input.harness is still codex here, so the program in the key has to come from the argument.
    EXPECT_FALSE(
        approved_until_quit(approvals, approval_key(state, Harness::grok, "/home/u/proj", input)));
}

} // namespace
} // namespace corvantile
