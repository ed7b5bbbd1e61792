#include "platform/dialog_waiter.hpp"

#include "base/task.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace corvantile {

namespace {

// The meeting point of the waiting thread and the main thread's answer. Shared by both, so an
// answer that comes after the waiter gave up lands here and is dropped with it.
template <class T> struct Rendezvous {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<T>> answer;

    void give(std::optional<T> value) {
        {
            std::lock_guard lock(mutex);
            if (answer)
                return; // a dialog answers once; a second call changes nothing
            answer = std::move(value);
        }
        answered.notify_all();
    }

    bool has_answer() {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }

    std::optional<T> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, limit, [this] { return answer.has_value(); }))
            return std::nullopt;
        return *answer;
    }
};

// The dialogs object lives as long as the application, so the posted closure holds it
// rather than the waiter, which a test may drop while a closure is still queued.
template <class T, class Show>
std::optional<T> show_and_wait(Dialogs* dialogs, Show show, std::chrono::milliseconds limit,
                               std::shared_ptr<Rendezvous<T>> meeting = nullptr) {
    if (!dialogs)
        return std::nullopt;
    if (!meeting)
        meeting = std::make_shared<Rendezvous<T>>();
    post_to_main([dialogs, meeting, show = std::move(show)]() mutable {
        show(*dialogs, [meeting](std::optional<T> value) { meeting->give(std::move(value)); });
    });
    return meeting->wait(limit);
}

} // namespace

std::optional<std::size_t> DialogWaiter::ask(MessageDialogSpec spec,
                                             std::chrono::milliseconds limit) const {
    static std::atomic<std::uint64_t> s_tickets{0};
    Dialogs* dialogs = m_dialogs.load();
    const std::uint64_t ticket = ++s_tickets;
    spec.ticket = ticket;
    auto meeting = std::make_shared<Rendezvous<std::size_t>>();
    auto answer = show_and_wait<std::size_t>(
        dialogs,
        [spec = std::move(spec)](Dialogs& shown, auto give) mutable {
            shown.show_message(std::move(spec), std::move(give));
        },
        limit, meeting);
    // Given up on: the dialog goes too (posted after the show, so it comes after it). An
    // answer that crossed this on the way counts as none, as any answer after the limit.
    if (dialogs && !meeting->has_answer())
        post_to_main([dialogs, ticket] { dialogs->close_message(ticket); });
    return answer;
}

std::optional<std::string> DialogWaiter::pick_folder(FolderPickerSpec spec,
                                                     std::chrono::milliseconds limit) const {
    return show_and_wait<std::string>(
        m_dialogs.load(),
        [spec = std::move(spec)](Dialogs& dialogs, auto answer) mutable {
            dialogs.pick_folder(std::move(spec), std::move(answer));
        },
        limit);
}

} // namespace corvantile
