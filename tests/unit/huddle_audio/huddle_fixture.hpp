#pragma once

#include "huddle_audio/huddle_session.hpp"
#include "test_support/fake_room.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace corvantile::test_support {

// Starts each task on a thread of its own and joins them all when it goes, so that no task
// outlives the huddle it works on.
class JoiningSpawner {
public:
    ~JoiningSpawner() { join_all(); }
    TaskSpawner spawner() {
        return [this](std::string, std::function<void()> body) {
            std::lock_guard lock(m_mutex);
            m_threads.emplace_back(std::move(body));
        };
    }
    void join_all() {
        for (;;) {
            std::thread next;
            {
                std::lock_guard lock(m_mutex);
                if (m_threads.empty())
                    return;
                next = std::move(m_threads.back());
                m_threads.pop_back();
            }
            next.join();
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

// A huddle with a fake room client and a clock that stands still; its log lines go into the
// same journal as the fakes' calls. Without a spawner of its own, its tasks are joined when it
// goes (after the live call, if any, is closed).
struct Huddle {
    explicit Huddle(TaskSpawner spawn = {})
        : client(std::make_shared<FakeRoomClient>(journal)),
          clock(std::make_shared<FakeJobClock>()),
          state(
              client, [this](std::string_view line) { journal.add("log " + std::string(line)); },
              clock, spawn ? std::move(spawn) : tasks.spawner()) {}
    ~Huddle() {
        close_huddle_session(state, "test over");
        tasks.join_all();
    }

    // Puts a session into the slot as a join leaves it, and forgets what that took.
    FakeRoom& start_session(std::uint64_t id) {
        auto room = std::make_shared<FakeRoom>(journal);
        FakeRoom& fake = *room;
        auto events = std::make_shared<FakeRoomEventStream>(journal);
        auto devices = client->obtain_platform_audio();
        EXPECT_TRUE(devices);
        HuddleSession session;
        session.room = std::move(room);
        session.devices = std::move(*devices);
        session.events = std::make_shared<FakeChannel>(journal);
        session.event_task = std::make_shared<RoomEventsTask>(events);
        session.id = id;
        *state.slot.lock() = std::move(session);
        journal.clear();
        return fake;
    }

    // The journal's entries that begin with `prefix`, in order.
    std::vector<std::string> entries_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (auto& entry : journal.entries())
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry);
        return found;
    }

    Journal journal;
    std::shared_ptr<FakeRoomClient> client;
    std::shared_ptr<FakeJobClock> clock;
    JoiningSpawner tasks;
    HuddleAudioState state;
};

} // namespace corvantile::test_support
