#pragma once

// A fake of the native dialogs: it records each dialog shown and answers it with the next
// scripted answer, or leaves it open until the test answers it.
#include "platform/dialogs.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvantile::test_support {

class FakeDialogs : public Dialogs {
public:
    // The answers the next dialogs get, in order. With none scripted a dialog stays open
    // until answer_open_message / answer_open_picker.
    void script_message(std::optional<std::size_t> button) {
        std::lock_guard lock(m_mutex);
        m_message_script.push_back(button);
    }
    void script_folder(std::optional<std::string> folder) {
        std::lock_guard lock(m_mutex);
        m_folder_script.push_back(std::move(folder));
    }

    void show_message(MessageDialogSpec spec,
                      std::function<void(std::optional<std::size_t>)> answer) override {
        std::unique_lock lock(m_mutex);
        messages.push_back(std::move(spec));
        if (!m_message_script.empty()) {
            auto button = m_message_script.front();
            m_message_script.pop_front();
            // Notified under the lock: a waiter that wakes may destroy the fake at once.
            m_shown.notify_all();
            lock.unlock();
            answer(button);
            return;
        }
        m_open_message = std::move(answer);
        m_shown.notify_all();
    }

    void pick_folder(FolderPickerSpec spec,
                     std::function<void(std::optional<std::string>)> answer) override {
        std::unique_lock lock(m_mutex);
        pickers.push_back(std::move(spec));
        if (!m_folder_script.empty()) {
            auto folder = m_folder_script.front();
            m_folder_script.pop_front();
            // Notified under the lock: a waiter that wakes may destroy the fake at once.
            m_shown.notify_all();
            lock.unlock();
            answer(std::move(folder));
            return;
        }
        m_open_picker = std::move(answer);
        m_shown.notify_all();
    }

    // Waits until `count` dialogs of either kind have been shown (a barrier, not a sleep: the
    // limit only keeps a broken test from hanging).
    bool wait_shown(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        return m_shown.wait_for(lock, limit,
                                [&] { return messages.size() + pickers.size() >= count; });
    }

    // The answer to the dialog left open; false when none is open. The answer runs on the
    // calling thread: the code under test must not rely on where it runs.
    bool answer_open_message(std::optional<std::size_t> button) {
        auto answer = take(m_open_message);
        if (!answer)
            return false;
        answer(button);
        return true;
    }
    bool answer_open_picker(std::optional<std::string> folder) {
        auto answer = take(m_open_picker);
        if (!answer)
            return false;
        answer(std::move(folder));
        return true;
    }

    // Records the close; the open message stays answerable, so a test can still give the late
    // answer that a real dialog's close would give.
    void close_message(std::uint64_t ticket) override {
        std::lock_guard lock(m_mutex);
        closed.push_back(ticket);
    }
    std::vector<std::uint64_t> closed_messages() const {
        std::lock_guard lock(m_mutex);
        return closed;
    }

    std::vector<MessageDialogSpec> shown_messages() const {
        std::lock_guard lock(m_mutex);
        return messages;
    }
    std::vector<FolderPickerSpec> shown_pickers() const {
        std::lock_guard lock(m_mutex);
        return pickers;
    }

private:
    template <class F> F take(F& slot) {
        std::lock_guard lock(m_mutex);
        return std::exchange(slot, F{});
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_shown;
    std::vector<MessageDialogSpec> messages;
    std::vector<FolderPickerSpec> pickers;
    std::vector<std::uint64_t> closed;
    std::deque<std::optional<std::size_t>> m_message_script;
    std::deque<std::optional<std::string>> m_folder_script;
    std::function<void(std::optional<std::size_t>)> m_open_message;
    std::function<void(std::optional<std::string>)> m_open_picker;
};

} // namespace corvantile::test_support
