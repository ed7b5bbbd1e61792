#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace corvantile {

// A value behind a lock that is granted in the order it was asked for: a waiter that queued
// first gets the value first, whatever the scheduler does. The huddle's commands and closes
// queue here for as long as a join, a device switch or a room close lasts, and each must see
// the outcome of the ones the page started before it. Any thread; not reentrant.
template <class T> class FifoSlot {
public:
    class Guard {
    public:
        explicit Guard(FifoSlot& slot) : m_slot(&slot) { m_slot->acquire(); }
        ~Guard() {
            if (m_slot)
                m_slot->release();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        T& operator*() { return m_slot->m_value; }
        T* operator->() { return &m_slot->m_value; }

    private:
        FifoSlot* m_slot;
    };

    // Waits for the slot, in the order of asking. The guard gives it back.
    Guard lock() { return Guard(*this); }

    // How many callers hold or wait for the slot. For tests that line waiters up.
    std::uint64_t queued() const {
        std::lock_guard lock(m_mutex);
        return m_next_ticket - m_serving;
    }

private:
    // A caller waiting for its turn, on a condition of its own: a release wakes the next
    // waiter only, not every one of them (hundreds of page calls can queue here at once).
    struct Waiter {
        std::uint64_t ticket;
        std::condition_variable turn;
    };

    void acquire() {
        std::unique_lock lock(m_mutex);
        const std::uint64_t ticket = m_next_ticket++;
        if (m_serving == ticket)
            return;
        Waiter waiter{ticket, {}};
        // Tickets are handed out under the lock, so the queue stays in ticket order.
        m_waiters.push_back(&waiter);
        waiter.turn.wait(lock, [&] { return m_serving == ticket; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        ++m_serving;
        if (!m_waiters.empty() && m_waiters.front()->ticket == m_serving) {
            // Under the lock: the waiter cannot return, and end its condition, before this
            // call is done with it.
            m_waiters.front()->turn.notify_one();
            m_waiters.pop_front();
        }
    }

    mutable std::mutex m_mutex;
    std::deque<Waiter*> m_waiters;
    std::uint64_t m_next_ticket = 0;
    std::uint64_t m_serving = 0;
    T m_value{};
};

} // namespace corvantile
