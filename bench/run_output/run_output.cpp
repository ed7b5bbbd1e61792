// Lines per second from a flooding agent program to a run channel, in process: the program's
// lines go through the output reader, the stream-json steps and the event encoding into a
// channel that holds a bounded queue drained by a consumer thread, as the page's is drained
// by the main loop. Prints the rate and the most message bytes that were ever waiting.
//
// Usage: run_output <agent script> [lines]
#include "local_agent/run_threads.hpp"
#include "platform/channel_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace corvantile;

class QueueChannel final : public Channel {
public:
    void send(const Json& message) override { send_text(to_compact(message)); }
    void send_text(std::string text) override {
        queue.wait_for_room(platform::kChannelQueuedBytes);
        (void)queue.push(1, 0, std::move(text));
    }
    platform::ChannelQueue queue;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_output <agent script> [lines]\n");
        return 2;
    }
    const std::string lines = argc > 2 ? argv[2] : "2000000";
    auto spawned = Child::spawn(ChildCommand(argv[1])
                                    .args({"flood", lines})
                                    .stdin_mode(ChildStdio::kPipe)
                                    .stdout_mode(ChildStdio::kPipe)
                                    .stderr_mode(ChildStdio::kPipe)
                                    .session(ChildSession::kNewGroup));
    if (!spawned) {
        std::fprintf(stderr, "%s\n", spawned.error().c_str());
        return 1;
    }
    LocalAgentState state;
    auto channel = std::make_shared<QueueChannel>();
    RunIoStart start;
    start.session_id = "bench";
    start.output = spawned->take_stdout();
    start.errors = spawned->take_stderr();
    start.run.stdin_holder = std::make_shared<StdinHolder>(spawned->take_stdin().release());
    start.run.child = std::make_shared<Child>(std::move(spawned.value()));
    start.run.permissions = new_run_permissions(true, "/");
    start.channel = channel;
    start.log = [](std::string_view) {};
    (void)state.insert_run_if_free("bench", start.run);

    const auto began = std::chrono::steady_clock::now();
    auto threads = start_run_threads(state, std::move(start));
    bool exited = false;
    std::size_t most_waiting = 0;
    for (;;) {
        most_waiting = std::max(most_waiting, channel->queue.size());
        auto batch = channel->queue.take_batch(0, platform::kChannelBatchBytes);
        if (!batch) {
            if (exited)
                break;
            std::this_thread::yield();
            continue;
        }
        if (batch->find(R"({"kind":"exit")") != std::string::npos)
            exited = true;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    threads.reader.join();
    threads.pump.join();
    threads.watcher.join();
    std::printf("lines: %s in %.2f s: %.0f lines/s; most messages waiting: %zu\n", lines.c_str(),
                seconds, std::stod(lines) / seconds, most_waiting);
    return 0;
}
