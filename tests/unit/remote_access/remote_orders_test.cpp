/*
 * Checks how an order is matched against the run it is meant to allow. Each table row starts from
 * a chat order and a request that agree, changes one side or both, and names the refusal expected
 * from judge_remote_run. The order carries digests of the prompt and the instructions, while the
 * request carries the texts themselves. Chats are matched by the id of a shared folder, and tasks
 * by the repository behind their worktree.
 */
#include "remote_access/remote_orders.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace corvantile {
namespace {

struct RunRow {
    std::string name;
    // Receives the matching pair and may alter either, so a row states only its difference from a
    // run that passes.
    std::function<void(Order&, RemoteRunRequest&)> change;
    std::string expected; // empty: the run is the one the order describes
};

class JudgeRemoteRunTable : public ::testing::TestWithParam<RunRow> {};

TEST_P(JudgeRemoteRunTable, MatchesOrRefuses) {
    const std::vector<Folder> shared = {make_folder("/home/me/shared"),
                                        make_folder("/home/me/code")};
    Order order;
    order.h = "claude";
    order.ps = sha256_hex("fix it");
    // The request sets no instructions, and their absence is matched by the digest of the empty
    // text.
    order.ss = sha256_hex("");
    order.kind = "chat";
    order.fid = shared[0].id;
    RemoteRunRequest request;
    request.harness = "claude";
    request.prompt = "fix it";
    request.folder = "/home/me/shared";
    GetParam().change(order, request);
    auto verdict = judge_remote_run(order, request, shared);
    // Rows that should pass have no sentence to compare; on a wrong refusal the reason is printed.
    if (GetParam().expected.empty()) {
        EXPECT_TRUE(verdict) << verdict.error();
    } else {
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), GetParam().expected);
    }
}

// The worktree lies outside both shared folders, so only the repository can make the run
// acceptable. The path is captured by value because the returned function outlives this call.
auto task_in(std::string repo) {
    return [repo](Order& o, RemoteRunRequest& r) {
        o.kind = "task";
        r.folder = "/tmp/worktrees/x";
        r.worktree_repo = repo;
    };
}

// The look-alike row has /home/me/codebase/app, which begins with the text /home/me/code without
// lying under that folder, so a bare prefix test would let it through. GoogleTest needs the row
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RemoteOrders, JudgeRemoteRunTable,
    ::testing::Values(
        RunRow{"chat_in_the_shared_folder", [](auto&, auto&) {}, ""},
        RunRow{"chat_with_a_trailing_slash", [](auto&, auto& r) { r.folder += "/"; }, ""},
        RunRow{"another_agent", [](auto&, auto& r) { r.harness = "codex"; },
               std::string(kOrderOtherAgent)},
        RunRow{"prompt_with_a_trailing_space", [](auto&, auto& r) { r.prompt += " "; },
               std::string(kOrderOtherPrompt)},
        RunRow{"upper_case_digest",
               [](auto& o, auto&) {
                   // Turns the right digest into its upper-case spelling; digests are compared as
                   // text, so it no longer matches.
                   for (auto& c : o.ps)
                       c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
               },
               std::string(kOrderOtherPrompt)},
        RunRow{"other_instructions", [](auto&, auto& r) { r.system_append = "be brief"; },
               std::string(kOrderOtherInstructions)},
        RunRow{"browser_not_allowed", [](auto&, auto& r) { r.chrome = true; },
               std::string(kOrderNoBrowser)},
        RunRow{"order_for_a_browser_run", [](auto& o, auto&) { o.br = true; },
               std::string(kOrderWithBrowser)},
        RunRow{"chat_without_fid", [](auto& o, auto&) { o.fid.reset(); },
               std::string(kOrderFolderNotShared)},
        RunRow{"chat_in_a_subfolder", [](auto&, auto& r) { r.folder += "/sub"; },
               std::string(kOrderOtherFolder)},
        RunRow{"chat_in_the_other_shared_folder",
               [](auto&, auto& r) { r.folder = "/home/me/code"; }, std::string(kOrderOtherFolder)},
        RunRow{"task_in_a_shared_repository", task_in("/home/me/code/app"), ""},
        RunRow{"task_in_the_shared_folder_itself", task_in("/home/me/code"), ""},
        RunRow{"task_in_a_look_alike_folder", task_in("/home/me/codebase/app"),
               std::string(kRepoNotShared)},
        RunRow{"task_without_a_worktree", [](auto& o, auto&) { o.kind = "task"; },
               std::string(kTaskNeedsWorktree)},
        RunRow{"another_kind", [](auto& o, auto&) { o.kind = "Chat"; },
               "the order is for something else"}),
    [](const auto& param_info) { return param_info.param.name; });

} // namespace
} // namespace corvantile
