#include "huddle_audio/huddle_join.hpp"
#include "platform/linux/livekit_room_client.hpp"
#include "test_support/fake_room.hpp"
#include "test_support/process_sound_server.hpp"
#include "test_support/room_server.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeChannel;
using test_support::Journal;

// A loopback port that nothing listens on: bound, then closed, so the kernel refuses it.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A signalling server on loopback that refuses every request with 401, quoting the credential
// it was given in its answer as some servers do.
class RefusingServer {
public:
    RefusingServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 16), 0);
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RefusingServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port = 0;
    std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string credential;
            for (const std::string name : {"authorization: ", "Authorization: "})
                if (const auto at = request.find(name); at != std::string::npos)
                    credential = request.substr(at + name.size(),
                                                request.find("\r\n", at) - at - name.size());
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            const std::string body = "invalid credential: " + credential;
            const std::string answer = "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\n"
                                       "Content-Length: " +
                                       std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body;
            (void)::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }
    int m_fd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// The library's rooms with the fake's audio devices: a join that needs no sound server.
class LibraryRooms : public RoomClient {
public:
    explicit LibraryRooms(Journal& journal) : m_devices(journal) {}
    Result<PlatformAudioHandle> obtain_platform_audio() override {
        return m_devices.obtain_platform_audio();
    }
    Result<ConnectedRoom> connect(const std::string& url, const std::string& token,
                                  const RoomOptions& options) override {
        return m_library.connect(url, token, options);
    }
    LiveKitRoomClient& library() { return m_library; }

private:
    test_support::FakeRoomClient m_devices;
    LiveKitRoomClient m_library{room_client_library_paths()};
};

struct LibraryHuddle {
    explicit LibraryHuddle(std::shared_ptr<JobClock> clock = std::make_shared<SteadyJobClock>(),
                           TaskSpawner spawn = spawn_detached)
        : rooms(std::make_shared<LibraryRooms>(journal)),
          state(
              rooms, [this](std::string_view line) { journal.add("log " + std::string(line)); },
              std::move(clock), std::move(spawn)) {}
    Result<Json> join(const std::string& url) {
        JoinArgs args;
        args.url = url;
        args.token = "secret-token-4711";
        args.owner = "me";
        args.mic = false;
        return huddle_audio_join(state, args, std::make_shared<FakeChannel>(journal));
    }
    Journal journal;
    std::shared_ptr<LibraryRooms> rooms;
    HuddleAudioState state;
};

// Polls `condition` until it holds; false after a minute (only a broken run waits that long).
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The huddle's threads, counted while they run.
struct CountedThreads {
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    TaskSpawner spawner() const {
        return [running = running](std::string name, std::function<void()> body) {
            ++*running;
            spawn_detached(std::move(name), [running, body = std::move(body)] {
                struct Ended {
                    std::atomic<int>& count;
                    ~Ended() { --count; }
                } ended{*running};
                body();
            });
        };
    }
};

TEST(RoomConnect, AClosedPortFailsTheJoinWithTheClientsReason) {
    LibraryHuddle huddle;
    const auto joined = huddle.join("ws://127.0.0.1:" + std::to_string(closed_port()));
    ASSERT_FALSE(joined);
    std::cout << "closed port: " << joined.error() << "\n";
    EXPECT_EQ(joined.error().rfind("join: ", 0), 0u) << joined.error();
    EXPECT_GT(joined.error().size(), std::string("join: ").size());
    EXPECT_EQ(huddle.journal.count("log huddle audio: " + joined.error() + " (T-2118)"), 1u);
    EXPECT_EQ(huddle.journal.count("release_platform_adm"), 1u);
    EXPECT_FALSE(*huddle.state.slot.lock());
}

TEST(RoomConnect, ARefusedTokenNeverReachesTheLogOrThePage) {
    RefusingServer server;
    LibraryHuddle huddle;
    const auto joined = huddle.join("ws://127.0.0.1:" + std::to_string(server.port));
    ASSERT_FALSE(joined);
    std::cout << "refused: " << joined.error() << "\n";
    // The server was asked with the token...
    bool token_sent = false;
    for (const auto& request : server.requests())
        token_sent = token_sent || request.find("secret-token-4711") != std::string::npos;
    EXPECT_TRUE(token_sent);
    // ...and nothing that came back carries it.
    EXPECT_EQ(joined.error().rfind("join: ", 0), 0u) << joined.error();
    EXPECT_EQ(joined.error().find("secret-token-4711"), std::string::npos) << joined.error();
    // The server's quote is still there, without the secret.
    EXPECT_NE(joined.error().find("401"), std::string::npos) << joined.error();
    EXPECT_NE(joined.error().find("<token>"), std::string::npos) << joined.error();
    for (const auto& entry : huddle.journal.entries())
        EXPECT_EQ(entry.find("secret-token-4711"), std::string::npos) << entry;
    EXPECT_FALSE(*huddle.state.slot.lock());
}

// The library's own log lines (it logs every failed connect, with what the server said) reach
// the standard error only through us, without the token.
TEST(RoomConnect, TheLibrarysOwnLogLinesLoseTheToken) {
    RefusingServer server;
    auto ffi = LiveKitFfi::load(room_client_library_paths());
    ASSERT_TRUE(ffi) << ffi.error();
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto lines = std::make_shared<Lines>();
    // Shared with the writer, not on this stack: a line being written as the writer is taken
    // away still reaches it.
    auto refused = std::make_shared<FfiReply<std::string>>();
    (*ffi)->set_log_writer([lines, refused](std::string_view line) {
        std::lock_guard lock(lines->mutex);
        lines->lines.emplace_back(line);
        if (line.rfind("room client: error ", 0) == 0 && line.find("401") != std::string_view::npos)
            refused->set(std::string(line));
    });
    LibraryHuddle huddle;
    const auto joined = huddle.join("ws://127.0.0.1:" + std::to_string(server.port));
    ASSERT_FALSE(joined);
    const auto line = refused->wait_for(30s);
    (*ffi)->set_log_writer(nullptr);
    ASSERT_TRUE(line) << "the library logged no refusal";
    EXPECT_NE(line->find("invalid credential: Bearer <token>"), std::string::npos) << *line;
    std::lock_guard lock(lines->mutex);
    for (const auto& each : lines->lines)
        EXPECT_EQ(each.find("secret-token-4711"), std::string::npos) << each;
}

// A signalling server that takes the link and never answers the join: the join gives up at its
// limit (the test's clock is moved past it) with the page told "join: timed out", and nothing of
// ours stays: the devices are given back, the slot is empty, and the thread that waited on the
// library ends (at the connect's answer limit, here a shorter one, or at the library's own
// answer). (The library itself keeps the link of each join it gave up on open: its own.) The
// answer limit runs on the real clock from the connect's start: it must outlast the test's own
// steps up to the fake clock's move on a loaded machine, or the join ends at it instead.
TEST(RoomConnect, AJoinTheServerNeverAnswersTimesOutAndLeavesNothing) {
    test_support::StandInRoomServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    server.command("hold-joins");
    ASSERT_TRUE(server.wait_for("holding-joins", 30s));
    auto clock = std::make_shared<test_support::FakeJobClock>();
    CountedThreads threads;
    LibraryHuddle huddle(clock, threads.spawner());
    huddle.rooms->library().set_connect_answer_limit(10s);
    auto joined = std::async(std::launch::async, [&] { return huddle.join(server.url()); });

    const auto held = server.wait_for("join-held", 60s);
    ASSERT_TRUE(held) << "the client never reached the server";
    // The device job's wait, then the connect's.
    ASSERT_TRUE(eventually([&] { return clock->limits().size() >= 2; }));
    EXPECT_EQ(clock->limits().back(), kJoinConnectLimit);
    clock->advance(kJoinConnectLimit);
    const auto answer = joined.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "join: timed out");
    EXPECT_EQ(huddle.journal.count("log huddle audio: join: timed out (T-2118)"), 1u);
    EXPECT_EQ(huddle.journal.count("release_platform_adm"), 1u);
    for (const auto& entry : huddle.journal.entries())
        EXPECT_FALSE(entry.starts_with("send ")) << "the page was sent " << entry;
    EXPECT_FALSE(*huddle.state.slot.lock());

    EXPECT_TRUE(eventually([&] { return threads.running->load() == 0; }))
        << threads.running->load() << " of the huddle's threads still run";
}

// The library brings the room only after the connect was given up (the server answers the held
// join then): the room is handed straight back, so the library leaves it and lets go of the
// link, instead of staying in a call nobody can see or end.
TEST(RoomConnect, ARoomThatComesAfterItsConnectWasGivenUpIsHandedBack) {
    test_support::StandInRoomServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    server.command("hold-joins");
    ASSERT_TRUE(server.wait_for("holding-joins", 30s));
    // What the library says: it would complain of a room nobody took, closing it by itself.
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto lines = std::make_shared<Lines>();
    LiveKitRoomClient client(room_client_library_paths(), [lines](std::string_view line) {
        std::lock_guard lock(lines->mutex);
        lines->lines.emplace_back(line);
    });
    client.set_connect_answer_limit(0ms);
    const auto connected = client.connect(server.url(), "secret-token-4711", RoomOptions{});
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "the connect was not answered");

    const auto held = server.wait_for("join-held", 60s);
    ASSERT_TRUE(held) << "the client never reached the server";
    server.command("answer-joins");
    ASSERT_TRUE(server.wait_for("join-answered", 30s));
    EXPECT_TRUE(server.wait_for(
        [&](const auto& e) {
            return e.value("event", "") == "signal-closed" &&
                   e.value("sid", "") == held->value("sid", "");
        },
        60s))
        << "the late room is still joined";
    if (auto ffi = LiveKitFfi::load(room_client_library_paths()))
        (*ffi)->set_log_writer(nullptr);
    std::lock_guard lock(lines->mutex);
    for (const auto& line : lines->lines) {
        EXPECT_EQ(line.find("timed out waiting for ReadyForRoomEventRequest"), std::string::npos)
            << "nobody handed the room back: " << line;
        EXPECT_EQ(line.find("unknown FFI handle"), std::string::npos) << line;
    }
}

} // namespace
} // namespace corvantile
