#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace corvantile::platform {

// The messages of one web view's channels on their way to the page, in the order they were
// sent. Senders on any thread push; the main thread takes them in batches, so a flood of run
// output costs one script evaluation per batch instead of one per message, and at most one
// evaluation is in flight, so the page's own timers and events run between batches.
class ChannelQueue {
public:
    // Appends one message (compact JSON) of a channel opened in document `generation`.
    // Returns true when the caller must schedule a flush on the main thread: the queue was
    // idle. Any thread.
    bool push(std::uint64_t channel, std::uint64_t generation, std::string message_json);

    // Takes the next batch for the document `current_generation`: a JSON array of
    // [channel, message] pairs holding at least one message and, beyond the first, no more
    // than about `max_bytes`. Messages of earlier documents are dropped: their callbacks are
    // gone. None when nothing is left; the queue is idle from then on, until the next push
    // asks for a flush again. Main thread.
    std::optional<std::string> take_batch(std::uint64_t current_generation, std::size_t max_bytes);

    std::size_t size() const;

    // What became of a message offered by push_when_room.
    enum class Offer {
        queued,       // queued; a flush is already on its way
        queued_flush, // queued; the caller must schedule a flush (as push's true)
        ended,        // refused: the page took nothing for the whole wait, and the channel
                      // ends here
        refused,      // refused at once: the channel had ended, or the page is gone
    };

    // Appends one message like push, for a sender that can wait (a run's output reader): while
    // more than `max_bytes` of messages wait for the page, it waits, so a program that floods
    // its output is slowed down to the page's pace, and the queue never holds more than
    // `max_bytes` plus one message. The wait lasts at most `limit` (monotonic): a page that
    // takes nothing (a stuck main loop) must neither hold the sender, which may hold a slot
    // others wait for (the huddle's), nor let the queue grow past its bound. When the limit
    // passes, the channel ends: this message and every later one of the channel are refused at
    // once, so the page never sees a stream with a hole in the middle. Never call it on the
    // main thread, which is the one that makes room. Any other thread.
    Offer push_when_room(std::uint64_t channel, std::uint64_t generation, std::string message_json,
                         std::size_t max_bytes, std::chrono::milliseconds limit = kRoomWait);

    // How long a sender waits for the page by default.
    static constexpr std::chrono::milliseconds kRoomWait{30'000};

    // Bytes of message text waiting for the page.
    std::size_t queued_bytes() const;

    // The page is gone for good: waiting senders go on, their messages and later ones are
    // dropped. Main thread.
    void close();

private:
    struct Entry {
        std::uint64_t channel;
        std::uint64_t generation;
        std::string message;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    bool queue_locked(std::uint64_t channel, std::uint64_t generation, std::string message_json);

    std::deque<Entry> m_entries;
    std::size_t m_bytes = 0;
    // Channels whose sender gave up waiting for the page: they take no more messages.
    std::set<std::uint64_t> m_ended;
    bool m_flush_scheduled = false;
    bool m_closed = false;
};

// The most text one delivery evaluation carries (beyond its first message).
inline constexpr std::size_t kChannelBatchBytes = 256 * 1024;

// The most message text a channel sender lets wait for the page before it waits itself.
inline constexpr std::size_t kChannelQueuedBytes = 8 * 1024 * 1024;

} // namespace corvantile::platform
