/*
 * Turns the two output streams of a running program into events on its Channel. for_each_line
 * reads a descriptor through LineFramer, which bounds what is kept of a line, and text is sent
 * only after a UTF-8 check. On the agent stream, read_agent_output first shows each whole line to
 * the ACP handler, the permission table and the GIF search, which share one decoded AgentLine;
 * stderr lines are just forwarded. The permission table is guarded by its own mutex, since
 * requests are recorded from the output and taken out by whoever answers them. RunStreams lets a
 * waiter learn that both streams are over.
 */
#include "agent_runs/run_output.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvantile {

namespace {

// The size of one read, not a bound on lines: a line may span many reads, and a read may hold many
// lines.
constexpr std::size_t kReadChunk = 64 * 1024;

// Three bytes become four characters of six bits each: "GIF" is 0x474946, which splits into 17,
// 52, 37 and 6 and gives "R0lG".
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups, padding included: 7 bytes need (7 + 2) / 3 * 4 = 12 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: a byte such as 0xFF would
        // otherwise widen to all ones and spoil the other two.
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                 std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left gives two characters and "==", two give three and "=": "G" becomes "Rw==" and
    // "GI" becomes "R0k=".
    if (std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (left == 2)
            n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += left == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Reads what is there into `framer`: false at the end of the stream or on a read error.
bool read_some(int fd, LineFramer& framer, std::string& chunk) {
    chunk.resize(kReadChunk);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            framer.push(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
            return true;
        }
        // A signal came before any byte did. Without the retry it would pass for the end of the
        // stream, and the rest of the output would be lost.
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Every line of the stream (line feeds removed, empty lines skipped), then the unterminated
// last one, handed to `on_line` with whether it was cut: each keeps at most `keep` bytes and
// the few that finish a character cut there.
template <class OnLine> void for_each_line(int fd, std::size_t keep, OnLine&& on_line) {
    LineFramer framer(keep);
    std::string chunk;
    while (read_some(fd, framer, chunk)) {
        // One read can complete several lines, so they are drained before the next. was_cut()
        // speaks of the line handed out last and has to be read before next() is called again.
        while (auto line = framer.next()) {
            if (!line->empty())
                on_line(std::move(*line), framer.was_cut());
        }
    }
    if (std::string last = framer.rest(); !last.empty())
        on_line(std::move(last), framer.was_cut());
}

// How many bytes the UTF-8 sequence that starts with `lead` has; 0 for a byte no sequence
// starts with.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // The top bits of the lead byte give the length: 0xE2 & 0xF0 is 0xE0, so three bytes.
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // Continuation bytes (0x80 to 0xBF) and 0xF8 upwards end here. For valid_cut a 0 means nothing
    // to trim, which leaves the verdict to the full check.
    return 0;
}

// Compares the last four bytes with ASCII letters lowered, whatever the locale, so "/a/B.GIF"
// passes.
bool ends_in_gif(std::string_view path) {
    if (path.size() < 4)
        return false;
    std::string tail(path.substr(path.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return tail == ".gif";
}

// A missing member and one that is not a string both give "", so callers treat empty as absent.
std::string text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// Bounds the memory a line can take, however long it is. With a keep of 10 and 8 bytes held, room
// is 13 - 8 = 5: of 9 new bytes 5 are stored and the line is cut. With 3 new bytes all 11 are
// stored, and the line still counts as cut because 11 is more than 10.
void LineFramer::append_to_current(std::string_view bytes) {
    std::size_t take = bytes.size();
    if (m_keep != kKeepAll) {
        // `keep` and up to three bytes more, so the character cut at `keep` can be told
        // whole from broken.
        const std::size_t room = m_keep + 3 - std::min(m_current.text.size(), m_keep + 3);
        take = std::min(take, room);
    }
    m_current.text.append(bytes.substr(0, take));
    if (take < bytes.size() || (m_keep != kKeepAll && m_current.text.size() > m_keep))
        m_current.cut = true;
}

void LineFramer::push(std::string_view bytes) {
    // The queue is emptied only when every line has been handed out; lines not yet fetched survive
    // further pushes.
    if (m_next == m_ready.size()) {
        m_ready.clear();
        m_next = 0;
    }
    for (;;) {
        // "ab\ncd" queues "ab" and leaves "cd" in m_current, where the next push goes on with it.
        // Only the line feed is removed; a carriage return stays in the text.
        const auto feed = bytes.find('\n');
        if (feed == std::string_view::npos) {
            append_to_current(bytes);
            return;
        }
        append_to_current(bytes.substr(0, feed));
        // The exchange also resets the cut mark, so a long line does not mark the one after it.
        m_ready.push_back(std::exchange(m_current, Line{}));
        bytes.remove_prefix(feed + 1);
    }
}

std::optional<std::string> LineFramer::next() {
    if (m_next == m_ready.size())
        return std::nullopt;
    Line& line = m_ready[m_next++];
    m_last_cut = line.cut;
    return std::move(line.text);
}

// For use once the stream has ended: gives what came after the last line feed and leaves m_current
// empty, so a second call returns "".
std::string LineFramer::rest() {
    Line last = std::exchange(m_current, Line{});
    m_last_cut = last.cut;
    return std::move(last.text);
}

// Gives a view into the bytes of `kept`, which must stay alive and unmoved while it is used.
// Nullopt means the text is broken somewhere other than at its cut end.
std::optional<std::string_view> valid_cut(std::string_view kept, std::size_t keep) {
    // A character the framer stopped keeping in the middle of is left out before the check.
    std::size_t lead = kept.size();
    // Steps back over at most three continuation bytes, the most a UTF-8 character has, to reach
    // its lead byte. For "abcde" followed by 0xE2 0x82, lead goes from 7 to 6 and the byte before
    // it wants 3 bytes where 2 are left, so "abcde" remains.
    for (int back = 0;
         back < 3 && lead > 0 && (static_cast<unsigned char>(kept[lead - 1]) & 0xC0) == 0x80;
         ++back)
        --lead;
    if (lead > 0) {
        const std::size_t wanted = sequence_length(static_cast<unsigned char>(kept[lead - 1]));
        if (wanted > kept.size() - (lead - 1))
            kept = kept.substr(0, lead - 1);
    }
    if (!utf8::is_valid(kept))
        return std::nullopt;
    return utf8::cut_bytes(kept, keep);
}

void RunStreams::finished() {
    std::lock_guard lock(m_mutex);
    ++m_finished;
    m_changed.notify_all();
}

bool RunStreams::wait_both(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // The count is tested before waiting, so streams that finished earlier return true at once.
    // False means the limit passed with a stream still open.
    return m_changed.wait_for(lock, limit, [&] { return m_finished >= 2; });
}

std::shared_ptr<RunPermissions> new_run_permissions(bool wanted, std::string folder) {
    if (!wanted)
        return nullptr;
    auto permissions = std::make_shared<RunPermissions>();
    permissions->folder = std::move(folder);
    return permissions;
}

std::optional<PendingPermission> take_pending_request(RunPermissions& permissions,
                                                      const std::string& request_id) {
    std::lock_guard lock(permissions.mutex);
    // Finding and removing are one step under the lock, so of two answers to one request only the
    // first gets it. A cancelled or unknown id gives nullopt.
    auto node = permissions.pending.extract(request_id);
    if (node.empty())
        return std::nullopt;
    return std::move(node.mapped());
}

void record_control_line(std::string_view line, RunPermissions& permissions) {
    AgentLine decoded(line);
    record_control_line(decoded, permissions);
}

void record_control_line(AgentLine& line, RunPermissions& permissions) {
    // A cheap text search that spares ordinary lines the JSON decoding. It may also match words
    // inside a message, so the type is still checked below.
    if (line.text().find("\"control_") == std::string_view::npos)
        return;
    const Json* decoded = line.object();
    if (!decoded)
        return;
    const Json& message = *decoded;
    auto request_id = message.find("request_id");
    if (request_id == message.end() || !request_id->is_string())
        return;
    const auto& id = request_id->get_ref<const std::string&>();
    // Ids are held to 1 to 128 bytes, since they are kept as keys until answered or cancelled.
    if (id.empty() || id.size() > 128)
        return;
    std::lock_guard lock(permissions.mutex);
    auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return;
    // The program withdrew its request, so a later answer finds nothing. Cancelling an id that is
    // not pending changes nothing.
    if (*type == "control_cancel_request") {
        permissions.pending.erase(id);
        return;
    }
    if (*type != "control_request")
        return;
    auto request = message.find("request");
    if (request == message.end() || !request->is_object() ||
        text_member(*request, "subtype") != "can_use_tool")
        return;
    auto tool = request->find("tool_name");
    if (tool == request->end() || !tool->is_string())
        return;
    // When the table is full the new request goes unrecorded and the older ones stay, the opposite
    // of find_pictures, which drops its oldest entry.
    if (permissions.pending.size() >= kMaxPendingPermissions)
        return;
    PendingPermission entry;
    entry.toolName = tool->get<std::string>();
    if (auto input = request->find("input"); input != request->end() && !input->is_null())
        entry.input = *input;
    // A repeated id replaces the earlier request, so an answer applies to the latest one.
    permissions.pending.insert_or_assign(id, std::move(entry));
}

std::optional<std::string> read_gif_base64(const std::string& path) {
    // Opened without waiting, then checked by its descriptor: a FIFO put at the path (also
    // between a check by name and the open) can neither block the reader nor pass as a file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    struct stat info {};
    // The size is checked before the buffer is made, and again after reading, because the file can
    // grow in between.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > kMaxPictureBytes)
        return std::nullopt;
    // One byte more than allowed: if it gets filled, the file is too large and is refused below,
    // not silently shortened.
    std::string bytes(kMaxPictureBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    // The name only suggested a GIF; the six-byte signature decides.
    if (got < 6 || got > kMaxPictureBytes ||
        (bytes.compare(0, 6, "GIF87a") != 0 && bytes.compare(0, 6, "GIF89a") != 0))
        return std::nullopt;
    return base64(bytes);
}

std::vector<RunPictureEvent> find_pictures(std::string_view line,
                                           std::vector<PendingGifRead>& pending) {
    AgentLine decoded(line);
    return find_pictures(decoded, pending);
}

// Works across lines: an assistant line that calls Read on a .gif leaves its id and path in
// `pending`, and the later user line with the result for that id causes the file to be read. The
// caller must therefore pass the same `pending` for the whole run.
std::vector<RunPictureEvent> find_pictures(AgentLine& agent_line,
                                           std::vector<PendingGifRead>& pending) {
    const std::string_view line = agent_line.text();
    // Text searches keep most lines from being decoded for pictures at all. Results matter only
    // while a read is pending.
    const bool tool_use = line.find("\"tool_use\"") != std::string_view::npos &&
                          line.find("\"Read\"") != std::string_view::npos;
    const bool tool_result =
        !pending.empty() && line.find("\"tool_result\"") != std::string_view::npos;
    if (!tool_use && !tool_result)
        return {};
    const Json* decoded = agent_line.object();
    if (!decoded)
        return {};
    const Json& message = *decoded;
    auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return {};
    const Json::json_pointer content_at("/message/content");
    // contains() goes first because at() throws when the path is missing.
    if (!message.contains(content_at) || !message.at(content_at).is_array())
        return {};
    const Json& content = message.at(content_at);

    std::vector<RunPictureEvent> pictures;
    if (*type == "assistant" && tool_use) {
        for (const auto& block : content) {
            if (!block.is_object() || text_member(block, "type") != "tool_use" ||
                text_member(block, "name") != "Read")
                continue;
            std::string id = text_member(block, "id");
            std::string path;
            if (auto input = block.find("input"); input != block.end() && input->is_object())
                path = text_member(*input, "file_path");
            // Only absolute paths qualify: the file is opened by this process, whose working
            // folder need not be the run's.
            if (id.empty() || path.empty() || path.size() > 4096 || path.front() != '/' ||
                !ends_in_gif(path))
                continue;
            // Drops the oldest read to bound the list; when its result arrives, no entry matches
            // and it is skipped.
            if (pending.size() >= kMaxPendingGifReads)
                pending.erase(pending.begin());
            pending.push_back({std::move(id), std::move(path)});
        }
    } else if (*type == "user" && tool_result) {
        for (const auto& block : content) {
            if (!block.is_object() || text_member(block, "type") != "tool_result")
                continue;
            std::string id = text_member(block, "tool_use_id");
            auto entry = std::find_if(pending.begin(), pending.end(),
                                      [&](const PendingGifRead& p) { return p.toolUseId == id; });
            if (entry == pending.end())
                continue;
            // Taken out before the result is examined, so a read gives at most one picture and a
            // failed one does not linger.
            PendingGifRead read = std::move(*entry);
            pending.erase(entry);
            auto blocks = block.find("content");
            if (blocks == block.end() || !blocks->is_array())
                continue;
            // True when the result holds an image that is not labelled image/gif: "image/png"
            // leads to reading the file, while "image/gif" or a result with text only does not. An
            // image without a source or media type also counts as another form.
            const bool other_form = std::any_of(blocks->begin(), blocks->end(), [](const Json& b) {
                if (!b.is_object() || text_member(b, "type") != "image")
                    return false;
                auto source = b.find("source");
                if (source == b.end() || !source->is_object())
                    return true;
                auto media = source->find("media_type");
                return media == source->end() || !media->is_string() || *media != "image/gif";
            });
            if (!other_form)
                continue;
            // Reads the file as it is now, when the result arrives. If that fails there is just no
            // picture event; the line itself is still forwarded.
            if (auto data = read_gif_base64(read.path))
                pictures.push_back({read.toolUseId, read.path, "image/gif", std::move(*data)});
        }
    }
    return pictures;
}

void read_agent_output(AgentOutputReader reader) {
    bool forwarding = true;
    auto handle = [&](std::string line, bool cut) {
        // Whatever Claude Code's sandbox made before this line is its own.
        if (reader.stubs)
            reader.stubs->started();
        if (!forwarding)
            return;
        // `text` looks into `line`, so `line` must stay untouched until the handlers are done. A
        // cut line may end inside a character, which valid_cut allows for; a whole line has to be
        // valid as it stands.
        std::optional<std::string_view> text =
            cut ? valid_cut(line, kLineEventBytes)
                : (utf8::is_valid(line) ? std::optional<std::string_view>(line) : std::nullopt);
        if (!text) {
            // The protocol's state is unknown from here on, so nothing more is acted on or
            // forwarded; the stream is still read to its end, so the program never meets a
            // closed pipe.
            forwarding = false;
            reader.log("local-agent: run " + reader.session_id +
                       " output is not UTF-8; no longer forwarded");
            return;
        }
        // A line too long to keep whole is only forwarded: what is left of it is no message.
        std::vector<RunPictureEvent> pictures;
        if (!cut) {
            AgentLine decoded(*text);
            if (reader.acp)
                handle_acp_line(decoded, *reader.acp, reader.log);
            if (reader.permissions)
                record_control_line(decoded, *reader.permissions);
            if (reader.gifs)
                pictures = find_pictures(decoded, *reader.gifs);
        }
        RunLineEvent event;
        event.truncated = cut;
        // Only now may `line` be moved, as nothing reads `text` after it. A cut line is copied
        // from `text`, which can be shorter.
        event.line = cut ? std::string(*text) : std::move(line);
        send_run_event(*reader.channel, event);
        // Pictures follow the line they belong to, so the receiver already has the tool result.
        for (auto& picture : pictures)
            send_run_event(*reader.channel, picture);
    };
    // A joined object can outgrow a line's bound: it is then forwarded cut, like a long line.
    auto handle_joined = [&](std::string joined) {
        const bool cut = joined.size() > kLineEventBytes;
        handle(std::move(joined), cut);
    };
    for_each_line(reader.output.get(), kLineEventBytes, [&](std::string line, bool cut) {
        // A cut line is incomplete and would spoil the joining, so it goes past `objects` and is
        // forwarded by itself. For other lines feed() decides what comes out, and one call can
        // yield several texts.
        if (!reader.objects || cut)
            return handle(std::move(line), cut);
        for (auto& joined : reader.objects->feed(std::move(line)))
            handle_joined(std::move(joined));
    });
    // Must come after the last line: finish() hands over what was still held back, which would
    // otherwise never be forwarded.
    if (reader.objects) {
        for (auto& held : reader.objects->finish())
            handle_joined(std::move(held));
    }
}

// `done` is not touched in the body; as a parameter it is held until the stream has been read to
// its end.
void pump_stderr_lines(std::shared_ptr<Channel> channel, UniqueFd errors,
                       [[maybe_unused]] StreamDone done) {
    for_each_line(errors.get(), kStderrEventBytes, [&](std::string line, bool cut) {
        // A line that is not UTF-8 is dropped alone; the program keeps its pipe.
        auto text =
            cut ? valid_cut(line, kStderrEventBytes)
                : (utf8::is_valid(line) ? std::optional<std::string_view>(line) : std::nullopt);
        if (!text)
            return;
        send_run_event(*channel, RunStderrEvent{std::string(*text)});
    });
}

} // namespace corvantile
