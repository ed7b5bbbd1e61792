#pragma once

#include "agent_runs/run_launcher.hpp"
#include "base/result.hpp"
#include "remote_access/order_nonces.hpp"
#include "remote_access/remote_access_state.hpp"
#include "remote_access/signed_orders.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// The refusals of a run's order that come from comparing it with the run.
inline constexpr std::string_view kOrderOtherAgent = "the order is for another coding agent";
inline constexpr std::string_view kOrderOtherPrompt = "the prompt is not the one that was sent";
inline constexpr std::string_view kOrderOtherInstructions =
    "the instructions are not the ones that were sent";
inline constexpr std::string_view kOrderNoBrowser =
    "the order does not let this run use the browser";
inline constexpr std::string_view kOrderWithBrowser =
    "the order is for a run that uses the browser";
inline constexpr std::string_view kOrderFolderNotShared =
    "the order names a folder this computer does not share";
inline constexpr std::string_view kOrderOtherFolder =
    "the run is not in the folder the order names";
inline constexpr std::string_view kTaskNeedsWorktree =
    "a task run sent to this computer must work in a worktree";
inline constexpr std::string_view kRepoNotShared =
    "that repository is not in a folder this computer shares";
inline constexpr std::string_view kOrderOtherMessage = "the message is not the one that was sent";

// Whether the run is the one the order describes: the program, the prompt, the standing
// instructions, the browser, and by the order's kind its folder ("chat": exactly the shared
// folder `fid` names) or its worktree's repository ("task": inside some shared folder). Paths
// are compared component by component. The first failing comparison's sentence. Pure.
Result<void> judge_remote_run(const Order& order, const RemoteRunRequest& request,
                              const std::vector<Folder>& shared);

// Whether `inner` is `outer` or lies inside it, component by component ("/a/bc" is not inside
// "/a/b"). Pure.
bool path_within(std::string_view outer, std::string_view inner);

// Runs and follow-up messages sent from another device, accepted against this computer's
// remote-access state with the service's key. One per state: it holds the orders lock, so
// every order of the state goes through the same object. Any thread.
class RemoteOrders final : public OrderStore {
public:
    // `state` outlives this object. Without a key every order is refused as not signed.
    RemoteOrders(RemoteAccessState& state, std::optional<OrderKey> key)
        : m_state(state), m_key(std::move(key)) {}

    // The order of a new run: decoded, checked for purpose "run" against the state, compared
    // with the run (judge_remote_run), and only then remembered. The order's sender cut to 60
    // characters and its description cut to 120, or the refusal; either is logged as "remote
    // access: run <id> accepted" or "remote access: run <id> refused: <sentence>". One order
    // at a time from its check to its remembering. Blocks on the disk.
    Result<RemoteAcceptance> accept_run(const std::string& order, const RemoteRunRequest& request);

    // The "say" order of a follow-up message into a run sent from another device: decoded,
    // checked for this session, for exactly this text, then remembered (used up, whatever
    // becomes of the message). Blocks on the disk.
    Result<void> accept_message(const std::string& order, const std::string& session_id,
                                const std::string& text);

    // The canonical folder of `repo_path` when remote access is on and that folder is one of
    // the shared folders itself; none otherwise (a folder inside a shared one included).
    std::optional<std::string> shared_run_folder(std::string_view repo_path);

    void with_order_record(const std::function<void(OrderRecordView)>& fn) override;
    void save_order_record() override;

private:
    Result<Order> decode(const std::string& text) const;

    RemoteAccessState& m_state;
    std::optional<OrderKey> m_key;
};

// The checks the runs use for runs and messages sent from another device, through `orders`,
// which outlives them.
RemoteRunChecks remote_run_checks(RemoteOrders& orders);

} // namespace corvantile
