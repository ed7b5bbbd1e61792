/*
 * Checks how a user's message reaches a live run: what is written to its standard input, and when
 * it is refused. PipedRun registers a run in a LocalAgentState with the write end of a pipe as its
 * input; deliver_user_message finds the run by session id, and the test reads the other end.
 * Sessions added to RemoteSessions also need an order, which OrderCalls judges with a preset
 * answer while recording each call.
 */
#include "agent_runs/user_messages.hpp"

#include "base/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace corvantile {
namespace {

const std::string kSession = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";

// A live run whose standard input is a pipe the test reads.
struct PipedRun {
    // `acp` chooses between a protocol run and a stream JSON run. `started` matters only for the
    // former: without it the agent's session id stays empty and messages are refused.
    explicit PipedRun(LocalAgentState& state, bool acp, bool started = true) {
        int fds[2];
        // O_NONBLOCK lets written() stop once the pipe is empty. The write end is still open then,
        // so a blocking read would wait forever.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read_end = UniqueFd(fds[0]);
        LiveRun run;
        run.stdin_holder = std::make_shared<StdinHolder>(fds[1]);
        if (acp) {
            run.acp = std::make_shared<AcpSession>();
            if (started)
                run.acp->sessionId = "agent-s1";
        }
        // This succeeds only while the session has no run, so a test must call remove_run before
        // it makes a second PipedRun on the same state.
        EXPECT_TRUE(state.insert_run_if_free(kSession, run));
    }
    // What was written so far.
    std::string written() {
        // Reading empties the pipe, so a second call returns only what was written since the
        // first. The loop ends when read gives 0 or -1.
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    UniqueFd read_end;
};

struct OrderCalls {
    std::vector<std::string> seen;
    Result<void> answer;
    // The check captures `this`, so the OrderCalls object has to outlive it.
    RemoteMessageCheck check() {
        return
            [this](const std::string& order, const std::string& session, const std::string& text) {
                seen.push_back(order + "|" + session + "|" + text);
                return answer;
            };
    }
};

TEST(UserMessages, ProtocolRunsGetPromptsWithRisingIdsAndOtherRunsStreamJsonMessages) {
    LocalAgentState state;
    RemoteSessions remote;
    {
        PipedRun run(state, true);
        ASSERT_TRUE(deliver_user_message(state, remote, {}, kSession, " more ", std::nullopt));
        ASSERT_TRUE(deliver_user_message(state, remote, {}, kSession, "again", std::nullopt));
        // The first prompt carries id 4 and the next one 5. The spaces around `more` are kept,
        // though a message made of nothing but blanks is refused, and each message ends in a
        // newline.
        EXPECT_EQ(run.written(),
                  R"({"id":4,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":)"
                  R"([{"text":" more ","type":"text"}],"sessionId":"agent-s1"}})"
                  "\n"
                  R"({"id":5,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":)"
                  R"([{"text":"again","type":"text"}],"sessionId":"agent-s1"}})"
                  "\n");
        // Frees the session id; without this the second PipedRun could not be registered.
        state.remove_run(kSession);
    }
    PipedRun run(state, false);
    ASSERT_TRUE(deliver_user_message(state, remote, {}, kSession, "hi", std::nullopt));
    EXPECT_EQ(run.written(), R"({"message":{"content":[{"text":"hi","type":"text"}],)"
                             R"("role":"user"},"type":"user"})"
                             "\n");
}

TEST(UserMessages, RefusalsWriteNothing) {
    // The longest text within the limit; the case below adds one byte to go over it.
    const std::string largest(kMaxUserMessageBytes, 'x');
    const struct {
        const char* name;
        std::string text;
        bool acp_started;
        std::string refusal;
    } cases[] = {
        {"blank", " \n\t\r\n ", true, "empty message"},
        {"empty", "", true, "empty message"},
        {"unicode blank", "\u3000\u00a0", true, "empty message"},
        {"too large", largest + "y", true, "message too large"},
        {"not started", "hi", false, "the run has not finished starting"},
    };
    // Each case gets a fresh state, as they all register a run under the same session id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAgentState state;
        RemoteSessions remote;
        PipedRun run(state, true, c.acp_started);
        auto answer = deliver_user_message(state, remote, {}, kSession, c.text, std::nullopt);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.refusal);
        EXPECT_EQ(run.written(), "");
    }
}

TEST(UserMessages, AMessageIntoARunFromAnotherDeviceNeedsAnOrderThatPassesItsCheck) {
    LocalAgentState state;
    PipedRun run(state, false);
    RemoteSessions remote;
    OrderCalls orders;

    // A local run: an order, if any, is not looked at.
    orders.answer = make_error("the order has expired");
    // The preset answer is an error, so this delivery could not succeed if the order were checked.
    ASSERT_TRUE(deliver_user_message(state, remote, orders.check(), kSession, "a", "order-1"));
    EXPECT_TRUE(orders.seen.empty());

    // From here on the same live run counts as one sent from another device.
    remote.add(kSession);
    // With no order the refusal comes before the check is called, which is why `b` is not among
    // the recorded calls.
    auto without = deliver_user_message(state, remote, orders.check(), kSession, "b", std::nullopt);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "a message into a run sent from another device needs its order");
    auto refused = deliver_user_message(state, remote, orders.check(), kSession, "c", "order-2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the order has expired");
    orders.answer = {};
    ASSERT_TRUE(deliver_user_message(state, remote, orders.check(), kSession, "d", "order-3"));
    EXPECT_EQ(orders.seen, (std::vector<std::string>{"order-2|" + kSession + "|c",
                                                     "order-3|" + kSession + "|d"}));
    // Read once and kept, because a second call to written() would return nothing.
    const std::string written = run.written();
    EXPECT_NE(written.find(R"("text":"a")"), std::string::npos);
    EXPECT_EQ(written.find(R"("text":"b")"), std::string::npos);
    EXPECT_EQ(written.find(R"("text":"c")"), std::string::npos);
    EXPECT_NE(written.find(R"("text":"d")"), std::string::npos);

    // Without remote access in the build, every order is refused.
    auto unavailable = deliver_user_message(state, remote, {}, kSession, "e", "order-4");
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), "remote access is not available");
}

TEST(UserMessages, ASessionWithoutALiveRunHasNoOneToTalkTo) {
    LocalAgentState state;
    RemoteSessions remote;
    auto answer = deliver_user_message(state, remote, {}, kSession, "hi", std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no active run for this session");
}

} // namespace
} // namespace corvantile
