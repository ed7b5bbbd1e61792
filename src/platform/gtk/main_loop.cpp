#include "platform/gtk/main_loop.hpp"

#include "base/panic.hpp"
#include "base/task.hpp"

#include <cstdlib>
#include <glib.h>

namespace corvantile::platform::gtk {

void guard_main(const std::function<void()>& body) noexcept {
    if (!run_catching_panics(body))
        std::_Exit(101);
}

void install_main_thread_poster() {
    set_main_thread_poster([](std::function<void()> fn) {
        using Closure = std::function<void()>;
        // An idle source rather than g_main_context_invoke_full: that one runs the closure at
        // once when called on the main thread, and callers rely on "later" (they may hold a
        // lock the closure takes). The destroy-notify frees a closure that never ran.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                guard_main(*static_cast<Closure*>(data));
                return G_SOURCE_REMOVE;
            },
            new Closure(std::move(fn)), [](gpointer data) { delete static_cast<Closure*>(data); });
    });
}

} // namespace corvantile::platform::gtk
