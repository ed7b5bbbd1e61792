// The detection of all fourteen programs against the detection of the slowest one alone: the
// programs are probed in parallel, so the whole call should take little more than its slowest
// program (the target is at most 1.2 times). The programs are the fake agent program linked
// under each name in a fresh home, each probe made to take `delay` seconds as a real program's
// start-up does. Prints the median of `runs` rounds of each.
//
// Usage: detect_bench <fake agent program> [delay seconds] [runs]
#include "detection/detection.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace corvantile;
using Clock = std::chrono::steady_clock;

double median_seconds(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: detect_bench <fake agent program> [delay seconds] [runs]\n");
        return 2;
    }
    const std::string agent = std::filesystem::absolute(argv[1]).string();
    const std::string delay = argc > 2 ? argv[2] : "0.1";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    // The fake program sleeps this long before it answers any probe.
    ::setenv("FAKE_AGENT_DELAY", delay.c_str(), 1);

    std::string pattern = (std::filesystem::temp_directory_path() / "cv-detect-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = pattern;
    std::filesystem::create_directories(home + "/.local/bin");
    std::filesystem::create_directories(home + "/bin");
    for (Harness harness : kAllHarnesses)
        std::filesystem::create_symlink(agent,
                                        home + "/.local/bin/" + std::string(harness_id(harness)));
    std::filesystem::create_symlink(agent, home + "/bin/ollama");

    Detector detector;
    detector.lookup.home = home;
    detector.lookup.shell = "/bin/false";
    detector.shell = "/bin/false";
    detector.ollama_candidates = {home + "/bin/ollama"};
    detector.env = [&home](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME")
            return home;
        return std::nullopt;
    };

    Harness slowest = Harness::claude;
    double slowest_seconds = 0;
    for (Harness harness : kAllHarnesses) {
        const double seconds =
            median_seconds(runs, [&] { (void)detector.detect_harness(harness); });
        std::printf("detect_harness %-9s %.3f s\n", std::string(harness_id(harness)).c_str(),
                    seconds);
        if (seconds > slowest_seconds) {
            slowest_seconds = seconds;
            slowest = harness;
        }
    }
    const double all = median_seconds(runs, [&] { (void)detector.detect_harnesses(); });
    const double ratio = all / slowest_seconds;
    std::printf("detect_harnesses %.3f s; slowest alone (%s) %.3f s; ratio %.2f (target <= 1.20): "
                "%s\n",
                all, std::string(harness_id(slowest)).c_str(), slowest_seconds, ratio,
                ratio <= 1.2 ? "met" : "missed");
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
