#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvantile {

// Joins a pretty-printed JSON object, written over many lines, back into the one line the
// reader forwards as one message. OpenClaw's "--json" prints its whole answer as one indented
// object whose first line is "{" and last line "}"; every other program writes one message a
// line, and its lines pass through unchanged.
//
// A line that is exactly "{" starts an object; the lines after it are held until a line that
// is exactly "}" closes it. The held lines are then joined with each line's leading
// indentation removed: in JSON a line break can only stand between tokens, so the joined text
// is the same value with the program's own member order and number spelling. When the joined
// text is not one JSON object, or the held lines pass `max_bytes`, the held lines come out one
// by one as they were read, and nothing is lost. One reader thread; not shared.
class PrettyObjectJoiner {
public:
    explicit PrettyObjectJoiner(std::size_t max_bytes = kDefaultMaxBytes)
        : m_max_bytes(max_bytes) {}

    // The lines to forward now, in order: none while an object is open, the object as one line
    // when it closes, else the line itself (after any held lines given back).
    std::vector<std::string> feed(std::string line);
    // At the end of the stream: the lines of an object left open, as they were read.
    std::vector<std::string> finish();

    // Larger than any answer a run prints, small enough that a program that never closes its
    // object cannot make the reader hold without bound.
    static constexpr std::size_t kDefaultMaxBytes = 16 * 1024 * 1024;

private:
    std::vector<std::string> give_back();

    std::size_t m_max_bytes;
    std::vector<std::string> m_held;
    std::size_t m_held_bytes = 0;
};

} // namespace corvantile
