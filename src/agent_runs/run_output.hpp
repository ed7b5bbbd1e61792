#pragma once

#include "agent_runs/acp_session.hpp"
#include "agent_runs/agent_line.hpp"
#include "agent_runs/pretty_json_lines.hpp"
#include "agent_runs/run_events.hpp"
#include "agent_runs/sandbox_stubs.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvantile {

// A tool-permission question of a read-only Claude Code run that the page has not answered.
struct PendingPermission {
    std::string toolName;
    // The tool's input; {} when the question carried none, so an allow never sends null.
    Json input = Json::object();
};

// The pending questions of one run, shared by the output reader and the answer command.
struct RunPermissions {
    std::string folder;
    std::mutex mutex;
    std::unordered_map<std::string, PendingPermission> pending;
};

inline constexpr std::size_t kMaxPendingPermissions = 64;

std::shared_ptr<RunPermissions> new_run_permissions(bool wanted, std::string folder);
std::optional<PendingPermission> take_pending_request(RunPermissions& permissions,
                                                      const std::string& request_id);

// The control step on one line of a stream-json run.
void record_control_line(AgentLine& line, RunPermissions& permissions);
void record_control_line(std::string_view line, RunPermissions& permissions);

// A Read of a GIF whose result the reader waits for.
struct PendingGifRead {
    std::string toolUseId;
    std::string path;
};
inline constexpr std::size_t kMaxPendingGifReads = 40;
inline constexpr std::size_t kMaxPictureBytes = 6'291'456;

// The picture step on one line; the pictures it found, in order.
std::vector<RunPictureEvent> find_pictures(AgentLine& line, std::vector<PendingGifRead>& pending);
std::vector<RunPictureEvent> find_pictures(std::string_view line,
                                           std::vector<PendingGifRead>& pending);
// The GIF at `path` in standard Base64; none when it is not a regular file of 6 bytes to
// 6 MiB starting with a GIF signature. Never blocks on a FIFO or device put there.
std::optional<std::string> read_gif_base64(const std::string& path);

// The end of a run's two output streams: the exit watcher waits a short while for both, so
// the exit event does not overtake the last lines.
class RunStreams {
public:
    void finished();
    // True when both streams reached their end within `limit`.
    bool wait_both(std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_finished = 0;
};

// Marks a stream finished when dropped, however its thread ends.
class StreamDone {
public:
    explicit StreamDone(std::shared_ptr<RunStreams> streams) : m_streams(std::move(streams)) {}
    ~StreamDone() {
        if (m_streams)
            m_streams->finished();
    }
    StreamDone(StreamDone&&) = default;
    StreamDone& operator=(StreamDone&&) = default;

private:
    std::shared_ptr<RunStreams> m_streams;
};

// What the output reader thread owns.
struct AgentOutputReader {
    std::string session_id;
    std::optional<AcpReaderState> acp;
    // Present (empty at first) exactly for Claude Code runs.
    std::optional<std::vector<PendingGifRead>> gifs;
    // Present for OpenClaw, which prints its answer as one pretty-printed object.
    std::optional<PrettyObjectJoiner> objects;
    std::shared_ptr<Channel> channel;
    std::shared_ptr<RunPermissions> permissions;
    UniqueFd output;
    RunLog log;
    StreamDone done{nullptr};
    // Told of the program's first line (Claude Code runs).
    std::shared_ptr<SandboxStubs> stubs;
};

// Thread body: reads the program's standard output to its end, line by line.
void read_agent_output(AgentOutputReader reader);

// Thread body: forwards the program's standard-error lines to their end.
void pump_stderr_lines(std::shared_ptr<Channel> channel, UniqueFd errors, StreamDone done);

// Splits a byte stream into lines at line feeds: `push` bytes as they come, take whole lines
// with `next`, then `rest` at the end of the stream. Each line keeps at most `keep` bytes
// plus the few that finish a character cut there (see was_cut); the rest of a longer line is
// dropped as it arrives, so a program that writes a gigabyte without a line feed costs no more
// memory than one kept line and one read.
class LineFramer {
public:
    static constexpr std::size_t kKeepAll = static_cast<std::size_t>(-1);
    explicit LineFramer(std::size_t keep = kKeepAll) : m_keep(keep) {}

    void push(std::string_view bytes);
    // The next whole line without its line feed; none when no whole line is buffered.
    std::optional<std::string> next();
    // What is left after the last line feed (the unterminated last line), emptied.
    std::string rest();
    // Whether the line last handed out by next or rest was longer than `keep`.
    bool was_cut() const { return m_last_cut; }

private:
    struct Line {
        std::string text;
        bool cut = false;
    };
    void append_to_current(std::string_view bytes);

    std::size_t m_keep;
    // Whole lines not yet taken, oldest first, and the line still being read.
    std::vector<Line> m_ready;
    std::size_t m_next = 0;
    Line m_current;
    bool m_last_cut = false;
};

// The part of a cut line that ends on a character boundary within `keep` bytes, or none when
// the kept bytes are not UTF-8 (as the framer kept them: `keep` plus up to three more).
std::optional<std::string_view> valid_cut(std::string_view kept, std::size_t keep);

} // namespace corvantile
