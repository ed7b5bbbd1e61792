/*
 * A done flag under a mutex, with a condition variable to wake its waiters. Each wait tests the
 * flag under the lock, so a job that ends before the wait begins is not missed.
 */
#include "huddle_audio/huddle_jobs.hpp"

namespace corvantile {

void JobDone::set() {
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_cv.notify_all();
}

bool JobDone::is_set() const {
    std::lock_guard lock(m_mutex);
    return m_done;
}

bool JobDone::wait(const std::function<bool()>& expired) {
    std::unique_lock lock(m_mutex);
    // If both hold at once the job wins, since the answer is m_done itself.
    m_cv.wait(lock, [&] { return m_done || expired(); });
    return m_done;
}

bool JobDone::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_done; });
}

void JobDone::poke() {
    // Taking the lock orders the poke after a waiter's check of `expired`.
    { std::lock_guard lock(m_mutex); }
    m_cv.notify_all();
}

JobClock::~JobClock() = default;

bool SteadyJobClock::wait(JobDone& done, std::chrono::milliseconds limit) {
    return done.wait_for(limit);
}

} // namespace corvantile
