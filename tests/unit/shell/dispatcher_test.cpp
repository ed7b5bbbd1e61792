/*
 * Drives command calls from the posted message to the answer. BridgeCore checks an envelope's
 * form, key and caller and passes it to the Dispatcher, which decodes the arguments, runs the
 * registered body through its spawner and hands the result to a Responder. Most tests build a
 * Fixture, register bodies under names the capability table allows, and only then post calls; some
 * go straight to the dispatcher to leave the bridge's checks out. Bodies run on other threads, so
 * what they share with a test is atomic, locked or passed through a promise. The window commands
 * and the title bar inset are tested at the end without a dispatcher.
 */
#include "commands/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/titlebar.hpp"
#include "shell/window_commands.hpp"
#include "test_support/fake_platform.hpp"

#include "base/panic.hpp"
#include "config/commands.hpp"
#include "test_support/log_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

using namespace corvantile;
using namespace std::chrono_literals;

namespace {
// Collects one answer from whichever thread gives it.
struct AnswerWaiter {
    std::promise<Result<OrderedJson>> promise;
    // Counts every answer, also those after the first, so a test can tell a call answered twice
    // from one answered once.
    std::atomic<int> calls{0};
    // The returned function keeps a pointer to this waiter, so the waiter must stay alive and in
    // place until the answer has come.
    Responder responder() {
        return [this](Result<OrderedJson> r) {
            // Only the first answer is stored: a second set_value on the same promise would throw
            // on the thread that gives the answer.
            if (calls.fetch_add(1) == 0)
                promise.set_value(std::move(r));
        };
    }
    Result<OrderedJson> get() {
        // A promise hands out its future once, so get may be called only once for each waiter.
        auto f = promise.get_future();
        // A lost answer becomes an ordinary error result after five seconds, so the test fails
        // with a readable text and does not hang.
        if (f.wait_for(5s) != std::future_status::ready)
            return make_error("<no answer>");
        return f.get();
    }
};

// The members are built from top to bottom and destroyed in reverse, so their order matters: the
// dispatcher takes its sink from the log, and the bridge is given the addresses of the table and
// the dispatcher.
struct Fixture {
    test_support::LogLines log;
    // The process's elastic pool, as the application runs command tasks.
    Dispatcher dispatcher{spawn_pooled, log.sink()};
    CapabilityTable table = CapabilityTable::build("https://app.example.com");
    // The key here must match the default key of call below, or every call that relies on the
    // default is refused.
    BridgeCore bridge{"k3y", &table, &dispatcher};
};

Result<OrderedJson> call(Fixture& f, std::string command, std::string args_text,
                         std::string url = "https://app.example.com/", std::string key = "k3y",
                         std::string window = "main") {
    AnswerWaiter waiter;
    // The arguments travel as a string inside the envelope, not as nested JSON. Broken argument
    // text therefore still makes a well-formed envelope, and the error comes from reading the
    // arguments.
    Json envelope = {{"key", key}, {"url", url}, {"cmd", command}, {"args", args_text}};
    // The empty third argument means that no channel can be opened for calls made through this
    // helper.
    f.bridge.handle_posted(envelope.dump(), window, {}, waiter.responder());
    return waiter.get();
}
} // namespace

TEST(Dispatcher, ARecordKeepsItsMemberOrderAndAFreeValueComesInByteOrder) {
    Fixture f;
    // A record: the members in the order the body set them, nested records too.
    f.dispatcher.add<NoArguments>("detect_claude", [](NoArguments) {
        // The result type makes the difference between the two bodies: OrderedJson keeps the order
        // of insertion, while the Json of the next body sorts its names.
        return Result<OrderedJson>(
            OrderedJson{{"z", 1}, {"a", OrderedJson{{"y", true}, {"b", nullptr}}}, {"m", "x"}});
    });
    // A free value: byte order of the names at every depth (capitals before small letters,
    // a name beginning with a byte above 0x7F last), whatever order the body wrote.
    f.dispatcher.add<NoArguments>("detect_ollama", [](NoArguments) {
        // The first bytes are 0x42 for B, 0x61 for a, 0x7A for z and 0xC3 for the accented letter.
        // Compared as signed bytes, 0xC3 would be negative and come first. The object inside the
        // array is sorted too, p before q.
        return Result<Json>(Json{{"z", 1},
                                 {"\xc3\xa9", 2},
                                 {"a", Json{{"y", true}, {"b", nullptr}}},
                                 {"B", Json::array({Json{{"q", 1}, {"p", 2}}})}});
    });
    const std::pair<const char*, std::string> cases[] = {
        {"detect_claude", R"({"z":1,"a":{"y":true,"b":null},"m":"x"})"},
        {"detect_ollama", "{\"B\":[{\"p\":2,\"q\":1}],\"a\":{\"b\":null,\"y\":true},\"z\":1,"
                          "\"\xc3\xa9\":2}"},
    };
    for (const auto& [command, text] : cases) {
        auto result = call(f, command, "{}");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(to_compact(*result), text) << command;
    }
}

// Two layers can refuse a name, each with its own sentence: the bridge when the table does not
// allow it, and the dispatch step when it is allowed but has no body.
TEST(Dispatcher, MatchesOnlyExactRegisteredNames) {
    Fixture f;
    f.dispatcher.add<NoArguments>("detect_claude",
                                  [](NoArguments) -> Result<Json> { return Json("ran"); });
    struct Case {
        const char* name;
        const char* answer;
    };
    // The name is repeated in the error exactly as it was sent, so the one with a trailing space
    // leaves two spaces before "not".
    const Case cases[] = {
        {"detect_claude", "ran"},
        {"Detect_claude", "Command Detect_claude not allowed by ACL"},
        {"detect_claude ", "Command detect_claude  not allowed by ACL"},
        {"detect_claudee", "Command detect_claudee not allowed by ACL"},
        // Allowed by the table but not built into this application yet.
        {"detect_ollama", "command detect_ollama not found"},
    };
    for (const auto& c : cases) {
        auto result = call(f, c.name, "{}");
        // The answer column holds the body's string for a call that succeeds and the error
        // sentence for one that fails.
        if (result.ok())
            EXPECT_EQ(*result, OrderedJson(c.answer)) << c.name;
        else
            EXPECT_EQ(result.error(), c.answer) << c.name;
    }
    // Straight into the dispatcher, the near misses are simply not started.
    for (const char* name : {"Detect_claude", "detect_claude ", "detect_claudee", "detect_clau"})
        EXPECT_FALSE(f.dispatcher.dispatch(Invoke{name, Json::object(), {}, {}})) << name;
}

struct GitRunReportArgs {
    std::string path;
    std::string branch;
    std::optional<std::string> since_sha;
    // Each line ties a JSON key to the member it fills, and the order of the lines decides which
    // error is reported when several arguments are bad. The key may differ from the member's name,
    // as sinceSha does.
    void read_fields(FieldReader& r) {
        r.required("path", path);
        r.required("branch", branch);
        // A missing key and an explicit null both leave the optional empty; a value of the wrong
        // type is still an error.
        r.optional("sinceSha", since_sha);
    }
};

TEST(Dispatcher, ArgumentsAreDecodedByKeyWithErrorsNamingKeyAndCommand) {
    Fixture f;
    std::atomic<int> body_runs{0};
    f.dispatcher.add<GitRunReportArgs>("git_run_report", [&](GitRunReportArgs a) -> Result<Json> {
        // Counts the calls that got past decoding, so the test can show at the end that a bad
        // argument stops a call before its body.
        ++body_runs;
        return Json{{"path", a.path},
                    {"branch", a.branch},
                    {"since", a.since_sha ? Json(*a.since_sha) : Json()}};
    });
    struct Case {
        const char* args;
        bool ok;
        const char* expect; // the answer's JSON text, or the error sentence
    };
    // Errors in one argument name its key, while faults of the text as a whole, such as a repeated
    // key or a cut-off string, name only the command. In the trailing text the closing brace is
    // column 26 and the word starts at 28; column 30 is its letter a, the first that cannot belong
    // to the literal true.
    const Case cases[] = {
        {R"({"path":"/r","branch":"b"})", true, R"({"branch":"b","path":"/r","since":null})"},
        {R"({"path":"/r","branch":"b","sinceSha":null})", true,
         R"({"branch":"b","path":"/r","since":null})"},
        {R"({"path":"/r","branch":"b","sinceSha":"abc"})", true,
         R"({"branch":"b","path":"/r","since":"abc"})"},
        {R"({"branch":"b"})", false,
         "invalid args `path` for command `git_run_report`: missing field `path`"},
        {R"({"path":null,"branch":"b"})", false,
         "invalid args `path` for command `git_run_report`: invalid type: null, expected a "
         "string"},
        {R"({"path":7,"branch":"b"})", false,
         "invalid args `path` for command `git_run_report`: invalid type: integer `7`, expected "
         "a string"},
        // Arguments are read in order: the first that fails decides.
        {R"({"branch":7})", false,
         "invalid args `path` for command `git_run_report`: missing field `path`"},
        {R"({"path":"/r","branch":"b","sinceSha":false})", false,
         "invalid args `sinceSha` for command `git_run_report`: invalid type: boolean `false`, "
         "expected a string"},
        {R"({"path":"/r","branch":"b","path":"/s"})", false,
         "invalid args for command `git_run_report`: duplicate field `path`"},
        {R"({"path":"/r","branch":"b"} trailing)", false,
         "invalid args for command `git_run_report`: trailing characters at line 1 column 30"},
        {R"({"path":"/r","branch":"b)", false,
         "invalid args for command `git_run_report`: unexpected end of input"},
        {"[\"/r\"]", false,
         "invalid args `path` for command `git_run_report`: invalid type: sequence, expected a "
         "JSON object"},
    };
    for (const auto& c : cases) {
        auto result = call(f, "git_run_report", c.args);
        // The outcome is asserted before either side is read, because a result holds a value or an
        // error and the comparison below picks the one the case expects.
        ASSERT_EQ(result.ok(), c.ok)
            << c.args << " -> " << (result.ok() ? result->dump() : result.error());
        if (c.ok)
            EXPECT_EQ(result->dump(), c.expect);
        else
            EXPECT_EQ(result.error(), c.expect);
    }
    // Only the three good calls reached the body.
    EXPECT_EQ(body_runs.load(), 3);
}

struct SessionArgs {
    std::string session_id;
    void read_fields(FieldReader& r) { r.required("sessionId", session_id); }
};

// An Invoke can carry a byte string in place of a JSON object. No posted envelope is needed for
// this, so the test hands it to the dispatcher directly.
TEST(Dispatcher, RawBytesInsteadOfAnObjectIsAnArgumentError) {
    Dispatcher dispatcher;
    std::atomic<int> body_runs{0};
    dispatcher.add<SessionArgs>("cancel_claude_run", [&](SessionArgs) -> Result<Json> {
        ++body_runs;
        return Json();
    });
    AnswerWaiter waiter;
    // Dispatch returns true although the arguments are unusable: the command exists, so the call
    // is accepted and the error arrives through the responder.
    ASSERT_TRUE(dispatcher.dispatch(
        Invoke{"cancel_claude_run", std::string("\x01\x02"), {}, waiter.responder()}));
    auto result = waiter.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid args `sessionId` for command `cancel_claude_run`: invalid "
                              "type: byte array, expected a JSON object");
    EXPECT_EQ(body_runs.load(), 0);
}

TEST(Dispatcher, APanickingCommandStillAnswersAndOthersGoOn) {
    Fixture f;
    f.dispatcher.add<NoArguments>("detect_claude",
                                  [](NoArguments) -> Result<Json> { panic("broken"); });
    // An int is not a std::exception, so a handler that caught only that type would let it escape
    // from the task.
    f.dispatcher.add<NoArguments>("detect_ollama", [](NoArguments) -> Result<Json> { throw 42; });
    f.dispatcher.add<NoArguments>("detect_harnesses", [](NoArguments) -> Result<Json> {
        return make_error("The login timed out. Try again.");
    });
    auto a = call(f, "detect_claude", "{}");
    ASSERT_FALSE(a.ok());
    // The page is told which command failed but not why; the word "broken" appears only in the
    // log.
    EXPECT_EQ(a.error(), "The command detect_claude failed unexpectedly.");
    auto b = call(f, "detect_ollama", "{}");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "The command detect_ollama failed unexpectedly.");
    auto c = call(f, "detect_harnesses", "{}");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), "The login timed out. Try again.");
    // Each panic was reported to the dispatcher's log, and only there; an ordinary refusal is
    // no panic.
    const auto lines = f.log.lines();
    // The calls were made one after another, each waiting for its answer, which fixes the order of
    // the lines. The count can be read here without a wait only if a panic is logged before its
    // answer is given.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("PANIC v", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("dispatcher_test.cpp:"), std::string::npos) << lines[0];
    // The text ": broken" is eight characters long, so the panic's message has to end the line.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), ": broken");
    // A plain throw carries neither a source position nor a text, so fixed words stand in for
    // both.
    EXPECT_EQ(lines[1].substr(lines[1].find(" at ")),
              " at <unknown location>: <non-string panic payload>");
}

TEST(Dispatcher, ACallWithNoThreadToRunOnIsStillAnswered) {
    // A spawner that fails as the system does when it has no thread left.
    Dispatcher dispatcher([](std::string, std::function<void()>) {
        // This is the error std::thread itself throws when the system cannot start another thread.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::atomic<int> runs{0};
    dispatcher.add<NoArguments>("detect_claude", [&](NoArguments) -> Result<Json> {
        ++runs;
        return Json("ran");
    });
    std::optional<Result<OrderedJson>> answer;
    // The call still counts as accepted. With no thread to run on, the answer is given on the
    // calling thread before dispatch returns, so a plain optional is enough and there is nothing
    // to wait for.
    EXPECT_TRUE(
        dispatcher.dispatch(Invoke{"detect_claude", Json::object(), {}, [&](Result<OrderedJson> r) {
                                       answer = std::move(r);
                                   }}));
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "The command detect_claude failed unexpectedly.");
    EXPECT_EQ(runs.load(), 0);
}

TEST(Dispatcher, CallsRunSideBySide) {
    Fixture f;
    // Each call waits for the other: only concurrent tasks finish.
    std::promise<void> first_started, second_started;
    auto first_future = first_started.get_future().share();
    auto second_future = second_started.get_future().share();
    std::atomic<int> n{0};
    f.dispatcher.add<NoArguments>("start_claude_run", [&](NoArguments) -> Result<Json> {
        // fetch_add returns the old value, so whichever call comes first sees 0 and takes the
        // first role, and the other takes the second.
        if (n.fetch_add(1) == 0) {
            first_started.set_value();
            // If calls ran one after another, the first would wait its five seconds in vain and
            // answer with an error, so the test would fail and not hang.
            if (second_future.wait_for(5s) != std::future_status::ready)
                return make_error("not concurrent");
            return Json("first");
        }
        second_started.set_value();
        if (first_future.wait_for(5s) != std::future_status::ready)
            return make_error("not concurrent");
        return Json("second");
    });
    AnswerWaiter w1, w2;
    Json env = {{"key", "k3y"},
                {"url", "https://app.example.com/"},
                {"cmd", "start_claude_run"},
                {"args", "{}"}};
    f.bridge.handle_posted(env.dump(), "main", {}, w1.responder());
    f.bridge.handle_posted(env.dump(), "main", {}, w2.responder());
    auto r1 = w1.get(), r2 = w2.get();
    ASSERT_TRUE(r1.ok() && r2.ok());
    // Which posted call takes which role is up to the scheduler, so the answers are compared as a
    // set.
    std::set<std::string> answers{r1->get<std::string>(), r2->get<std::string>()};
    EXPECT_EQ(answers, (std::set<std::string>{"first", "second"}));
}

TEST(Dispatcher, ABlockedCallHoldsUpNoOtherAndEveryCallIsAnsweredOnce) {
    Fixture f;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The shared future is captured by value, so the body holds its own handle on the release
    // signal.
    f.dispatcher.add<NoArguments>("pick_repo_dir", [released](NoArguments) -> Result<Json> {
        // A dialog left open: the call blocks until the test lets it go.
        if (released.wait_for(60s) != std::future_status::ready)
            return make_error("never released");
        return Json("picked");
    });
    f.dispatcher.add<NoArguments>("detect_claude",
                                  [](NoArguments) -> Result<Json> { return Json("ran"); });
    AnswerWaiter blocked;
    EXPECT_TRUE(
        f.dispatcher.dispatch(Invoke{"pick_repo_dir", Json::object(), {}, blocked.responder()}));

    // 1,000 calls from 8 threads at once while the first is blocked: each answered exactly once.
    constexpr int callers = 8, per_caller = 125;
    // One counter for each call, all starting at zero. Call i of caller c owns slot c * 125 + i,
    // so caller 2's call 5 uses slot 255, and a lost or repeated answer shows up under its own
    // number.
    std::vector<std::atomic<int>> answers(callers * per_caller);
    std::atomic<int> wrong{0};
    std::mutex mutex;
    std::condition_variable all_answered;
    int answered = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < per_caller; ++i)
                f.dispatcher.dispatch(Invoke{"detect_claude",
                                             Json::object(),
                                             {},
                                             [&, n = c * per_caller + i](Result<OrderedJson> r) {
                                                 if (!r.ok() || *r != OrderedJson("ran"))
                                                     ++wrong;
                                                 // The slot and the error count are updated before
                                                 // the shared total, so once the total reaches 1,000
                                                 // every call's first answer has been recorded.
                                                 ++answers[n];
                                                 std::lock_guard lock(mutex);
                                                 ++answered;
                                                 // Notifying while the lock is held keeps the waiting
                                                 // test from seeing the final count and destroying
                                                 // the condition variable while this call is still
                                                 // using it.
                                                 all_answered.notify_all();
                                             }});
        });
    for (auto& t : threads)
        t.join();
    {
        // Joining the callers only proves that every call was handed over; the answers come from
        // pool threads and have to be waited for separately.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            all_answered.wait_for(lock, 60s, [&] { return answered == callers * per_caller; }));
    }
    for (std::size_t n = 0; n < answers.size(); ++n)
        ASSERT_EQ(answers[n].load(), 1) << "call " << n;
    EXPECT_EQ(wrong.load(), 0);
    // The blocked call must still be unanswered here, which shows that the thousand others
    // finished while it was waiting.
    EXPECT_EQ(blocked.calls.load(), 0);

    // Nothing releases the body before this point, so the answer read next can only come after it.
    release.set_value();
    auto r = blocked.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, OrderedJson("picked"));
    EXPECT_EQ(blocked.calls.load(), 1);
}

TEST(Bridge, WrongKeyOrForeignCallerNeverReachesTheDispatcher) {
    Fixture f;
    std::atomic<int> runs{0};
    f.dispatcher.add<NoArguments>("notify_post", [&](NoArguments) -> Result<Json> {
        ++runs;
        return Json();
    });
    struct Case {
        const char* what;
        std::string key, url, window, args;
        const char* error;
    };
    // Each case spoils one thing about the caller, so the error shows which check refused it. The
    // last one also repeats an argument name, which would bring a duplicate field error if the
    // arguments were read before the caller was checked.
    const Case cases[] = {
        {"wrong key", "k3z", "https://app.example.com/", "main", "{}", "invalid invoke key"},
        {"no key", "", "https://app.example.com/", "main", "{}", "invalid invoke key"},
        {"other origin", "k3y", "https://evil.example/", "main", "{}",
         "Command notify_post not allowed by ACL"},
        {"other window", "k3y", "https://app.example.com/", "popup", "{}",
         "Command notify_post not allowed by ACL"},
        // A refused caller learns nothing about its arguments.
        {"other origin, bad args", "k3y", "https://evil.example/", "main", "{\"a\":1,\"a\":2}",
         "Command notify_post not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto result = call(f, "notify_post", c.args, c.url, c.key, c.window);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
    EXPECT_EQ(runs.load(), 0);
    // The local page may call the page-service commands.
    EXPECT_TRUE(call(f, "notify_post", "{}", "corvantile-local://localhost/index.html").ok());
    EXPECT_EQ(runs.load(), 1);
}

TEST(Bridge, MalformedEnvelopeIsAnswered) {
    Fixture f;
    // In turn: no text at all, an array where an object is needed, an object with the right key
    // but no other member, and a key that is a number. All get the same sentence, and none is left
    // without an answer.
    for (const char* posted : {"", "[]", "{\"key\":\"k3y\"}",
                               "{\"key\":1,\"url\":\"\",\"cmd\":\"x\",\"args\":\"{}\"}"}) {
        AnswerWaiter waiter;
        f.bridge.handle_posted(posted, "main", {}, waiter.responder());
        auto result = waiter.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "malformed bridge message");
    }
}

TEST(Bridge, ArgumentsNestedAHundredThousandDeepAreAnsweredAndTheBridgeGoesOn) {
    Fixture f;
    std::atomic<int> runs{0};
    f.dispatcher.add<NoArguments>("notify_post", [&](NoArguments) -> Result<Json> {
        ++runs;
        return Json("posted");
    });
    // The brackets are balanced, so only the depth is wrong with this text. A reader that called
    // itself once for each level could run out of stack here, which would end the whole process
    // and not just one call.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // As an argument's value (the answer a page gives a permission question), and as the
    // whole envelope.
    auto answer =
        call(f, "notify_post", R"({"decision":{"requestId":"1","response":)" + deep + "}}");
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().find("nested deeper than 512 levels"), std::string::npos)
        << answer.error();
    AnswerWaiter waiter;
    f.bridge.handle_posted(deep, "main", {}, waiter.responder());
    auto envelope = waiter.get();
    ASSERT_FALSE(envelope.ok());
    EXPECT_EQ(envelope.error(), "malformed bridge message");
    EXPECT_EQ(runs.load(), 0);
    // An ordinary call afterwards shows that neither refusal left the bridge or the dispatcher
    // unable to work.
    auto next = call(f, "notify_post", "{}");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, OrderedJson("posted"));
}

TEST(Bridge, ChannelArgumentsOpenThroughTheBridge) {
    // Keeps a copy of each message, so the test can look at what the body sent once the call is
    // over.
    struct Recorder : Channel {
        std::vector<Json> sent;
        void send(const Json& m) override { sent.push_back(m); }
    };
    auto recorder = std::make_shared<Recorder>();
    struct AccountAddArgs {
        std::string name;
        std::shared_ptr<Channel> on_event;
        void read_fields(ArgumentReader& r) {
            r.required("name", name);
            // The argument arrives as a small reference object and ends up as an open channel; the
            // opener passed to handle_posted makes that step.
            r.required("onEvent", on_event);
        }
    };
    Fixture f;
    std::atomic<int> body_runs{0};
    f.dispatcher.add<AccountAddArgs>("claude_account_add", [&](AccountAddArgs a) -> Result<Json> {
        ++body_runs;
        a.on_event->send(Json{{"kind", "started"}});
        return Json(a.name);
    });
    AnswerWaiter waiter;
    Json env = {{"key", "k3y"},
                {"url", "https://app.example.com/"},
                {"cmd", "claude_account_add"},
                {"args", R"({"name":"work","onEvent":{"__channel__":7}})"}};
    std::uint64_t opened = 0;
    f.bridge.handle_posted(
        env.dump(), "main",
        [&](const Json& ref) -> std::shared_ptr<Channel> {
            opened = ref["__channel__"].get<std::uint64_t>();
            return recorder;
        },
        waiter.responder());
    auto result = waiter.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(opened, 7u);
    // The body sends before it returns, so the message is already there once the answer has been
    // received, and no further wait is needed.
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0]["kind"], "started");

    EXPECT_EQ(body_runs.load(), 1);

    // Anything but a reference the bridge can open is an argument error; the body never runs.
    struct Case {
        const char* args;
        const char* error;
    };
    // A value of the wrong JSON type is an invalid type, an object that does not lead to a channel
    // is an invalid value, and a missing key has its own sentence.
    const Case cases[] = {
        {R"({"name":"w","onEvent":"x"})",
         "invalid args `onEvent` for command `claude_account_add`: invalid type: string \"x\", "
         "expected a channel callback"},
        {R"({"name":"w"})",
         "invalid args `onEvent` for command `claude_account_add`: missing field `onEvent`"},
        {R"({"name":"w","onEvent":{"__channel__":-1}})",
         "invalid args `onEvent` for command `claude_account_add`: invalid value: map, expected a "
         "channel callback"},
        // A well-formed reference that the bridge does not open (no opener in `call`).
        {R"({"name":"w","onEvent":{"__channel__":7}})",
         "invalid args `onEvent` for command `claude_account_add`: invalid value: map, expected a "
         "channel callback"},
    };
    for (const auto& c : cases) {
        auto bad = call(f, "claude_account_add", c.args);
        ASSERT_FALSE(bad.ok()) << c.args;
        EXPECT_EQ(bad.error(), c.error);
    }
    // The count is still the one from the good call, so none of the bad ones reached the body.
    EXPECT_EQ(body_runs.load(), 1);
}

TEST(Dispatcher, OnlyOwnCommandsCanBeRegisteredAndTheMissingOnesAreListed) {
    Dispatcher dispatcher;
    auto body = [](NoArguments) -> Result<Json> { return Json(); };
    // Registration panics at once for a name that is not one of the application's own commands, be
    // it a window command or a near miss with a trailing space. Repeating a registered name panics
    // too, so a body cannot be replaced unnoticed.
    EXPECT_THROW(dispatcher.add<NoArguments>("window|close", body), Panic);
    EXPECT_THROW(dispatcher.add<NoArguments>("detect_claude ", body), Panic);
    dispatcher.add<NoArguments>("detect_claude", body);
    EXPECT_THROW(dispatcher.add<NoArguments>("detect_claude", body), Panic);
    for (auto name : kOwnCommands) {
        EXPECT_GE(name.size(), 11u) << name;
        EXPECT_LE(name.size(), 25u) << name;
    }
    // A set drops repeats, so the 34 counts distinct names; a name listed twice would not add to
    // it.
    EXPECT_EQ(std::set<std::string_view>(kOwnCommands.begin(), kOwnCommands.end()).size(), 34u);
}

TEST(WindowCommands, ActOnTheMainWindowAndAnswerEveryCall) {
    test_support::FakeApp app;
    platform::WindowSpec spec;
    spec.label = "main";
    ASSERT_TRUE(app.create_window(std::move(spec)));
    struct Case {
        // May be null, which stands for a call made when there is no application object.
        platform::App* app;
        std::string_view command;
        bool handled;
        const char* answer; // the answer's JSON text, or the error sentence
        const char* window_call;
    };
    test_support::FakeApp no_window;
    // Handled and answered go together: a known window command gets an answer even when the window
    // is missing, while any other name returns false and leaves the responder untouched for
    // someone else to answer.
    const Case cases[] = {
        {&app, kWindowToggleMaximize, true, "null", "toggle_maximize"},
        {&app, kWindowStartDrag, true, "null", "start_drag"},
        {&no_window, kWindowStartDrag, true, "window not found", nullptr},
        {nullptr, kWindowToggleMaximize, true, "window not found", nullptr},
        {&app, "window|close", false, nullptr, nullptr},
        {&app, "detect_claude", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command));
        // The fake window is shared by all the cases, so its record is emptied to leave only the
        // calls of the current one.
        app.fake("main")->calls.clear();
        std::optional<Result<OrderedJson>> answer;
        Responder respond = [&](Result<OrderedJson> r) { answer = std::move(r); };
        EXPECT_EQ(handle_window_command(c.app, c.command, respond), c.handled);
        if (!c.answer) {
            EXPECT_FALSE(answer);
        } else {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer ? (*answer)->dump() : answer->error(), c.answer);
        }
        const auto& calls = app.fake("main")->calls;
        // The main window's record is checked in every case, so a command for the application
        // without a window must not act on this one by mistake.
        EXPECT_EQ(calls, c.window_call ? std::vector<std::string>{c.window_call}
                                       : std::vector<std::string>{});
    }
}

// The measured height is rounded to the nearest whole number, halves upwards, and used if the
// result is from 1 to 80; otherwise the inset is 28. So 0.5 becomes 1 and is kept, 0.4 becomes 0
// and falls back, 80.4 becomes 80, and 80.5 becomes 81 and falls back. NaN has to fall back as
// well, since converting it to an integer is undefined.
TEST(Titlebar, InsetRule) {
    struct Case {
        double measured;
        std::uint32_t inset;
    };
    for (Case c : {Case{28, 28}, Case{0, 28}, Case{81, 28}, Case{80, 80}, Case{1, 1}, Case{0.4, 28},
                   Case{0.5, 1}, Case{27.5, 28}, Case{27.4, 27}, Case{-5, 28}, Case{80.4, 80},
                   Case{80.5, 28}, Case{std::nan(""), 28}})
        EXPECT_EQ(titlebar_inset_from(c.measured), c.inset) << c.measured;
}
