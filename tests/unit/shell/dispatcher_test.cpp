#include "shell/bridge.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "shell/titlebar.hpp"

#include "base/panic.hpp"
#include "config/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <future>
#include <mutex>
#include <set>

using namespace corvantile;
using namespace std::chrono_literals;

namespace {
// Collects one answer from whichever thread gives it.
struct AnswerWaiter {
    std::promise<Result<Json>> promise;
    std::atomic<int> calls{0};
    Responder responder() {
        return [this](Result<Json> r) {
            if (calls.fetch_add(1) == 0)
                promise.set_value(std::move(r));
        };
    }
    Result<Json> get() {
        auto f = promise.get_future();
        if (f.wait_for(5s) != std::future_status::ready)
            return make_error("<no answer>");
        return f.get();
    }
};

struct Fixture {
    StateStore states;
    Dispatcher dispatcher{&states};
    CapabilityTable table = CapabilityTable::build("https://app.example.com");
    BridgeCore bridge{"k3y", &table, &dispatcher};
};

Result<Json> call(Fixture& f, std::string command, std::string args_text,
                  std::string url = "https://app.example.com/", std::string key = "k3y",
                  std::string window = "main") {
    AnswerWaiter waiter;
    Json envelope = {{"key", key}, {"url", url}, {"cmd", command}, {"args", args_text}};
    f.bridge.handle_posted(envelope.dump(), window, {}, waiter.responder());
    return waiter.get();
}
} // namespace

TEST(Dispatcher, MatchesOnlyExactRegisteredNames) {
    Fixture f;
    f.dispatcher.add("detect_claude", [](CommandCall&) -> Result<Json> { return Json("ran"); });
    struct Case {
        const char* name;
        const char* answer;
    };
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
        if (result.ok())
            EXPECT_EQ(*result, Json(c.answer)) << c.name;
        else
            EXPECT_EQ(result.error(), c.answer) << c.name;
    }
    // Straight into the dispatcher, the near misses are simply not started.
    for (const char* name : {"Detect_claude", "detect_claude ", "detect_claudee", "detect_clau"})
        EXPECT_FALSE(f.dispatcher.dispatch(Invoke{name, Json::object(), {}, {}})) << name;
}

TEST(Dispatcher, ArgumentsAreDecodedByKeyWithErrorsNamingKeyAndCommand) {
    Fixture f;
    std::atomic<int> body_runs{0};
    f.dispatcher.add("git_run_report", [&](CommandCall& c) -> Result<Json> {
        ++body_runs;
        auto path = c.required<std::string>("path");
        auto branch = c.required<std::string>("branch");
        auto since = c.optional<std::string>("sinceSha");
        return Json{{"path", path}, {"branch", branch}, {"since", since ? Json(*since) : Json()}};
    });
    struct Case {
        const char* args;
        bool ok;
        const char* expect; // the answer's JSON text, or the error sentence
    };
    const Case cases[] = {
        {R"({"path":"/r","branch":"b"})", true, R"({"branch":"b","path":"/r","since":null})"},
        {R"({"path":"/r","branch":"b","sinceSha":null})", true,
         R"({"branch":"b","path":"/r","since":null})"},
        {R"({"path":"/r","branch":"b","sinceSha":"abc"})", true,
         R"({"branch":"b","path":"/r","since":"abc"})"},
        {R"({"branch":"b"})", false,
         "invalid args `path` for command `git_run_report`: command git_run_report missing "
         "required key path"},
        {R"({"path":null,"branch":"b"})", false,
         "invalid args `path` for command `git_run_report`: command git_run_report missing "
         "required key path"},
        {R"({"path":7,"branch":"b"})", false,
         "invalid args `path` for command `git_run_report`: [json.exception.type_error.302] type "
         "must be string, but is number"},
        {R"({"path":"/r","branch":"b","path":"/s"})", false,
         "invalid args for command `git_run_report`: duplicate field `path`"},
        {R"({"path":"/r","branch":"b"} trailing)", false,
         "invalid args for command `git_run_report`: [json.exception.parse_error.101] parse "
         "error at line 1, column 30: syntax error while parsing value - invalid literal; last "
         "read: '\"b\"} tra'; expected end of input"},
    };
    for (const auto& c : cases) {
        auto result = call(f, "git_run_report", c.args);
        ASSERT_EQ(result.ok(), c.ok) << c.args << " -> "
                                     << (result.ok() ? result->dump() : result.error());
        if (c.ok)
            EXPECT_EQ(result->dump(), c.expect);
        else
            EXPECT_EQ(result.error(), c.expect);
    }
    // The duplicate and the trailing text never reached the body.
    EXPECT_EQ(body_runs.load(), 6);
}

TEST(Dispatcher, RawBytesInsteadOfAnObjectIsAnArgumentError) {
    StateStore states;
    Dispatcher dispatcher(&states);
    dispatcher.add("cancel_claude_run", [](CommandCall& c) -> Result<Json> {
        c.required<std::string>("sessionId");
        return Json();
    });
    AnswerWaiter waiter;
    ASSERT_TRUE(dispatcher.dispatch(
        Invoke{"cancel_claude_run", std::string("\x01\x02"), {}, waiter.responder()}));
    auto result = waiter.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("invalid args `sessionId` for command `cancel_claude_run`", 0),
              0u);
}

TEST(Dispatcher, APanickingCommandStillAnswersAndOthersGoOn) {
    Fixture f;
    f.dispatcher.add("detect_claude", [](CommandCall&) -> Result<Json> { panic("broken"); });
    f.dispatcher.add("detect_ollama", [](CommandCall&) -> Result<Json> { throw 42; });
    f.dispatcher.add("detect_harnesses", [](CommandCall&) -> Result<Json> {
        return make_error("The login timed out. Try again.");
    });
    auto a = call(f, "detect_claude", "{}");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "The command detect_claude failed unexpectedly.");
    auto b = call(f, "detect_ollama", "{}");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "The command detect_ollama failed unexpectedly.");
    auto c = call(f, "detect_harnesses", "{}");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), "The login timed out. Try again.");
}

TEST(Dispatcher, CallsRunSideBySide) {
    Fixture f;
    // Each call waits for the other: only concurrent tasks finish.
    std::promise<void> first_started, second_started;
    auto first_future = first_started.get_future().share();
    auto second_future = second_started.get_future().share();
    std::atomic<int> n{0};
    f.dispatcher.add("start_claude_run", [&](CommandCall&) -> Result<Json> {
        if (n.fetch_add(1) == 0) {
            first_started.set_value();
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
    Json env = {{"key", "k3y"}, {"url", "https://app.example.com/"}, {"cmd", "start_claude_run"},
                {"args", "{}"}};
    f.bridge.handle_posted(env.dump(), "main", {}, w1.responder());
    f.bridge.handle_posted(env.dump(), "main", {}, w2.responder());
    auto r1 = w1.get(), r2 = w2.get();
    ASSERT_TRUE(r1.ok() && r2.ok());
    std::set<std::string> answers{r1->get<std::string>(), r2->get<std::string>()};
    EXPECT_EQ(answers, (std::set<std::string>{"first", "second"}));
}

TEST(Bridge, WrongKeyOrForeignCallerNeverReachesTheDispatcher) {
    Fixture f;
    std::atomic<int> runs{0};
    f.dispatcher.add("notify_post", [&](CommandCall&) -> Result<Json> {
        ++runs;
        return Json();
    });
    struct Case {
        const char* what;
        std::string key, url, window, args;
        const char* error;
    };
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
    for (const char* posted : {"", "[]", "{\"key\":\"k3y\"}", "{\"key\":1,\"url\":\"\",\"cmd\":\"x\",\"args\":\"{}\"}"}) {
        AnswerWaiter waiter;
        f.bridge.handle_posted(posted, "main", {}, waiter.responder());
        auto result = waiter.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "malformed bridge message");
    }
}

TEST(Bridge, ChannelArgumentsOpenThroughTheBridge) {
    struct Recorder : Channel {
        std::vector<Json> sent;
        void send(const Json& m) override { sent.push_back(m); }
    };
    auto recorder = std::make_shared<Recorder>();
    Fixture f;
    f.dispatcher.add("claude_account_add", [](CommandCall& c) -> Result<Json> {
        auto name = c.required<std::string>("name");
        auto channel = c.channel("onEvent");
        channel->send(Json{{"kind", "started"}});
        return Json(name);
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
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0]["kind"], "started");

    // A plain value where a callback belongs is an argument error.
    auto bad = call(f, "claude_account_add", R"({"name":"w","onEvent":"x"})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(),
              "invalid args `onEvent` for command `claude_account_add`: expected a channel callback");
}

TEST(Dispatcher, OnlyOwnCommandsCanBeRegisteredAndTheMissingOnesAreListed) {
    StateStore states;
    Dispatcher dispatcher(&states);
    EXPECT_THROW(dispatcher.add("window|close", [](CommandCall&) -> Result<Json> { return Json(); }),
                 Panic);
    EXPECT_THROW(dispatcher.add("detect_claude ", [](CommandCall&) -> Result<Json> { return Json(); }),
                 Panic);
    for (auto name : kOwnCommands) {
        EXPECT_GE(name.size(), 11u) << name;
        EXPECT_LE(name.size(), 25u) << name;
    }
    EXPECT_EQ(std::set<std::string_view>(kOwnCommands.begin(), kOwnCommands.end()).size(), 34u);
}

TEST(Dispatcher, ApplicationTableRegistersOnlyOwnCommands) {
    StateStore states;
    Dispatcher dispatcher(&states);
    register_commands(dispatcher); // panics on a name that is not one of the 34
    const auto registered = dispatcher.registered();
    std::string missing;
    for (auto name : kOwnCommands)
        if (std::find(registered.begin(), registered.end(), name) == registered.end())
            missing += std::string(missing.empty() ? "" : ", ") + std::string(name);
    std::cout << registered.size() << " of 34 commands registered; not yet built: "
              << (missing.empty() ? "none" : missing) << "\n";
    RecordProperty("missing_commands", missing);
    EXPECT_LE(registered.size(), 34u);
}

TEST(Titlebar, InsetRule) {
    struct Case {
        double measured;
        std::uint32_t inset;
    };
    for (Case c : {Case{28, 28}, Case{0, 28}, Case{81, 28}, Case{80, 80}, Case{1, 1},
                   Case{0.4, 28}, Case{0.5, 1}, Case{27.5, 28}, Case{27.4, 27}, Case{-5, 28},
                   Case{80.4, 80}, Case{80.5, 28}, Case{std::nan(""), 28}})
        EXPECT_EQ(titlebar_inset_from(c.measured), c.inset) << c.measured;
}
