// Lines per second from a flooding agent program to a run channel, in process: the program's
// lines go through the output reader, the stream-json steps and the event encoding into a
// channel that holds a bounded queue drained by a consumer thread, as the page's is drained
// by the main loop. Prints the rate, the most messages that were ever waiting and the
// process's peak resident memory. bench/run_output/page_bench.cpp measures the same run
// through the real web view.
//
// Usage: run_output <agent script> [lines]
#include "flood_run.hpp"
#include "platform/channel_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace corvantile;

class QueueChannel final : public Channel {
public:
    void send(const Json& message) override { send_text(to_compact(message)); }
    void send_text(std::string text) override {
        (void)queue.push_when_room(1, 0, std::move(text), platform::kChannelQueuedBytes);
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
    LocalAgentState state;
    auto channel = std::make_shared<QueueChannel>();
    const auto began = std::chrono::steady_clock::now();
    auto started = bench::start_flood_run(state, argv[1], lines, channel);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto threads = std::move(started.value());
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
    std::printf("in process: %s lines in %.2f s: %.0f lines/s; most messages waiting: %zu; "
                "peak RSS %.1f MiB\n",
                lines.c_str(), seconds, std::stod(lines) / seconds, most_waiting,
                double(bench::peak_rss_kib(::getpid())) / 1024.0);
    return 0;
}
