/*
 * Turns a lifecycle event into fixed words; a value outside the three named events gives an empty
 * string.
 */
#include "shell/lifecycle.hpp"

namespace corvantile {

std::string_view lifecycle_reason(LifecycleEvent event) {
    switch (event) {
    case LifecycleEvent::new_document:
        return "new document";
    case LifecycleEvent::window_destroyed:
        return "window destroyed";
    case LifecycleEvent::exit:
        return "exit";
    }
    return "";
}

} // namespace corvantile
