#pragma once

#include "base/panic.hpp"
#include "base/task.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace corvantile {

// Set once by a job when it has ended, waited for by the task that started it. Any thread.
class JobDone {
public:
    void set();
    bool is_set() const;
    // Waits until set, or until `expired` answers true; `expired` is asked again on every
    // poke(). True when the job ended first.
    bool wait(const std::function<bool()>& expired);
    // The same with a limit on the steady clock.
    bool wait_for(std::chrono::milliseconds limit);
    // Wakes a wait to ask `expired` again.
    void poke();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

// The clock the huddle's time limits run on. The application's counts the steady clock; a test
// moves its own clock on, so nothing waits for a real limit. Any thread.
class JobClock {
public:
    virtual ~JobClock();
    // Waits until `done` is set or `limit` has passed; true when the job ended first.
    virtual bool wait(JobDone& done, std::chrono::milliseconds limit) = 0;
};

class SteadyJobClock : public JobClock {
public:
    bool wait(JobDone& done, std::chrono::milliseconds limit) override;
};

// Why a job gave no answer: "timed out", or the message of the failure that ended it.
struct JobFailure {
    std::string error;
};

// Runs `body` as a job on a thread of its own (the spawner's) and waits for it at most
// `limit`. The body's value; or a failure when the job could not be started, ended with a
// panic or did not end in time. A job that runs late goes on by itself: what its body holds
// (a hold on the audio device, say) is dropped when it ends, before it counts as ended; the
// value it then gives is dropped.
template <class T>
std::variant<T, JobFailure> run_blocking_job(const TaskSpawner& spawn, JobClock& clock,
                                             std::chrono::milliseconds limit, std::string name,
                                             std::function<T()> body) {
    struct Shared {
        JobDone done;
        std::optional<T> value;
        std::string error;
    };
    auto shared = std::make_shared<Shared>();
    try {
        spawn(std::move(name), [shared, body = std::move(body)]() mutable {
            {
                auto job = std::move(body);
                try {
                    shared->value.emplace(job());
                } catch (...) {
                    shared->error = describe_current_exception().message;
                }
            }
            shared->done.set();
        });
    } catch (const std::exception& e) {
        return JobFailure{e.what()};
    }
    if (!clock.wait(shared->done, limit))
        return JobFailure{"timed out"};
    if (shared->value)
        return std::move(*shared->value);
    return JobFailure{shared->error};
}

} // namespace corvantile
