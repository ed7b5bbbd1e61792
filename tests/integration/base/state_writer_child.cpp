// Saves one state file over and over through the state-file writer, as a second instance of
// the application would: `state_writer_child <path> <tag> <saves>`. Each text says its own
// length and ends in a fixed mark, so a reader can tell a whole file from a torn or empty one.
#include "base/state_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string path = argv[1];
    const std::string tag = argv[2];
    const long saves = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < saves; ++i) {
        // Sizes from a few bytes to 48 KiB, so a half-written file is easy to come by.
        const std::size_t filler = std::size_t(i * 7919 % 49152);
        std::string body = tag + " " + std::to_string(i) + " " + std::string(filler, 'x');
        const std::string text = std::to_string(body.size()) + "\n" + body + "\nEND";
        if (auto written = corvantile::write_state_file(path, text); !written) {
            std::fprintf(stderr, "save %ld: %s\n", i, written.error().c_str());
            return 1;
        }
    }
    return 0;
}
