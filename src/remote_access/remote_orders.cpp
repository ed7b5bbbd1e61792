/*
 * Decides whether a run or a follow-up message sent from another device may go ahead here, and
 * which repository folders count as shared. An order's text is decoded with the service's key,
 * checked against the saved remote-access record, compared with what was actually asked for, and
 * only then remembered, so a failed comparison does not use the order up. The comparisons are free
 * functions over plain values, while the class supplies the state and the key. The last function
 * wraps the object in callbacks for the code that starts runs.
 */
#include "remote_access/remote_orders.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <cstdlib>

namespace corvantile {

namespace {

constexpr std::size_t kSenderChars = 60;
constexpr std::size_t kDescriptionChars = 120;

// The path's components; empty ones (a doubled or trailing "/") are not components.
std::vector<std::string_view> components(std::string_view path) {
    // The pieces are views into `path`, so the caller's text must outlive the returned list.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // `<=` admits one last pass at the very end, whose empty piece is then dropped. "/a//b/"
    // yields "a" and "b": the pieces at 0, 3 and 6 are empty, and start becomes 7, which ends the
    // loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b) {
    // The leading "/" is compared separately because components() drops it: "/a/b" and "a/b" would
    // otherwise give equal lists.
    return a.starts_with('/') == b.starts_with('/') && components(a) == components(b);
}

std::optional<std::string> canonical(std::string_view path) {
    // Given a null buffer, realpath allocates the result itself, so it has to be freed once
    // copied. It fails for a path that does not exist, which comes out as none.
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

} // namespace

bool path_within(std::string_view outer, std::string_view inner) {
    if (outer.starts_with('/') != inner.starts_with('/'))
        return false;
    const auto outer_parts = components(outer);
    const auto inner_parts = components(inner);
    // The size test has to come first: std::equal is given no end for `inner_parts` and would read
    // past it if `outer` had more components.
    return outer_parts.size() <= inner_parts.size() &&
           std::equal(outer_parts.begin(), outer_parts.end(), inner_parts.begin());
}

Result<void> judge_remote_run(const Order& order, const RemoteRunRequest& request,
                              const std::vector<Folder>& shared) {
    if (order.h != request.harness)
        return make_error(std::string(kOrderOtherAgent));
    // The order carries digests rather than the texts, so a prompt that differs by a single byte
    // is refused.
    if (order.ps != sha256_hex(request.prompt))
        return make_error(std::string(kOrderOtherPrompt));
    if (order.ss != sha256_hex(request.system_append))
        return make_error(std::string(kOrderOtherInstructions));
    if (request.chrome && !order.br)
        return make_error(std::string(kOrderNoBrowser));
    // Together with the test above, the browser setting has to agree both ways: an order for a
    // browser run does not cover a run without one.
    if (!request.chrome && order.br)
        return make_error(std::string(kOrderWithBrowser));
    if (order.kind == "chat") {
        const auto folder = find_folder_by_id(shared, order.fid.value_or(std::string()));
        if (!folder)
            return make_error(std::string(kOrderFolderNotShared));
        // Equality, not path_within: with "/srv/app" shared, a chat in "/srv/app/" matches but one
        // in "/srv/app/sub" is refused.
        if (!same_path(request.folder, folder->path))
            return make_error(std::string(kOrderOtherFolder));
        return {};
    }
    if (order.kind == "task") {
        if (!request.worktree_repo)
            return make_error(std::string(kTaskNeedsWorktree));
        const bool inside = std::any_of(shared.begin(), shared.end(), [&](const Folder& folder) {
            return path_within(folder.path, *request.worktree_repo);
        });
        if (!inside)
            return make_error(std::string(kRepoNotShared));
        return {};
    }
    // Any kind without a branch above ends here as a refusal, so a new kind stays refused until it
    // gets its own comparison.
    return make_error("the order is for something else");
}

void RemoteOrders::with_order_record(const std::function<void(OrderRecordView)>& fn) {
    // `fn` runs inside the state's `with` call, and nothing is written to disk until
    // save_order_record is called.
    m_state.persisted.with([&](Persisted& record) {
        fn(OrderRecordView{record.on, record.device_id, record.used});
    });
}

void RemoteOrders::save_order_record() {
    m_state.save();
}

Result<Order> RemoteOrders::decode(const std::string& text) const {
    if (!m_key)
        return make_error(std::string(kOrderNotSigned));
    return decode_order(text, *m_key);
}

Result<RemoteAcceptance> RemoteOrders::accept_run(const std::string& order_text,
                                                  const RemoteRunRequest& request) {
    // One clock reading serves both the check and the remembering, so both work from the same
    // instant.
    const std::uint64_t now = now_millis();
    auto refuse = [&](std::string sentence) -> Result<RemoteAcceptance> {
        // The log line is built before the sentence is moved into the error; swapped, it would log
        // a moved-from string.
        m_state.log("remote access: run " + request.session_id + " refused: " + sentence);
        return make_error(std::move(sentence));
    };
    auto order = decode(order_text);
    if (!order)
        return refuse(order.error());
    // Begun after decoding, so text that fails its signature never takes a turn. The same turn
    // goes through the check and is then moved into remember_order, which keeps a second copy of
    // the order from being checked in between.
    OrderTurn turn(*this);
    if (auto checked = check_order(turn, *order, "run", request.session_id, now); !checked)
        return refuse(checked.error());
    // The folders are copied out so that the hashing and path comparisons run outside the `with`
    // call.
    const std::vector<Folder> shared =
        m_state.persisted.with([](const Persisted& record) { return record.folders; });
    if (auto matches = judge_remote_run(*order, request, shared); !matches)
        return refuse(matches.error());
    remember_order(std::move(turn), *order, now);
    m_state.log("remote access: run " + request.session_id + " accepted");
    return RemoteAcceptance{std::string(utf8::cut_chars(order->from, kSenderChars)),
                            std::string(utf8::cut_chars(order->t, kDescriptionChars))};
}

Result<void> RemoteOrders::accept_message(const std::string& order_text,
                                          const std::string& session_id, const std::string& text) {
    const std::uint64_t now = now_millis();
    auto order = decode(order_text);
    if (!order)
        return make_error(order.error());
    OrderTurn turn(*this);
    if (auto checked = check_order(turn, *order, "say", session_id, now); !checked)
        return checked;
    // Compared before remembering, so an order that arrives with the wrong text is not used up.
    if (order->ps != sha256_hex(text))
        return make_error(std::string(kOrderOtherMessage));
    remember_order(std::move(turn), *order, now);
    return {};
}

std::optional<std::string> RemoteOrders::shared_run_folder(std::string_view repo_path) {
    // Resolved first, so a link that leads to a shared folder counts as that folder. The stored
    // paths are compared as they stand.
    auto folder = canonical(repo_path);
    if (!folder)
        return std::nullopt;
    // The switch and the folder list are read in one `with` call, so the answer does not mix two
    // states of the record.
    const bool shared = m_state.persisted.with([&](const Persisted& record) {
        return record.on &&
               std::any_of(record.folders.begin(), record.folders.end(),
                           [&](const Folder& entry) { return same_path(entry.path, *folder); });
    });
    if (!shared)
        return std::nullopt;
    return folder;
}

RemoteRunChecks remote_run_checks(RemoteOrders& orders) {
    RemoteRunChecks checks;
    // The callbacks capture a reference, so every copy of the checks reaches the same object and
    // shares its turns.
    checks.accept_run = [&orders](const std::string& order, const RemoteRunRequest& request) {
        return orders.accept_run(order, request);
    };
    checks.accept_message = [&orders](const std::string& order, const std::string& session_id,
                                      const std::string& text) {
        return orders.accept_message(order, session_id, text);
    };
    checks.shared_folder = [&orders](std::string_view repo_path) {
        return orders.shared_run_folder(repo_path);
    };
    return checks;
}

} // namespace corvantile
