#pragma once

#include "platform/gtk/main_loop.hpp"

#include <glib-object.h>
#include <type_traits>
#include <utility>

namespace corvantile::platform::gtk {

namespace detail {

template <class Signature> struct SignalTrampoline;

template <class R, class... Args> struct SignalTrampoline<R(Args...)> {
    template <class F> static R call(Args... args, gpointer data) {
        if constexpr (std::is_void_v<R>) {
            guard_main([&] { (*static_cast<F*>(data))(args...); });
        } else {
            R result{};
            guard_main([&] { result = (*static_cast<F*>(data))(args...); });
            return result;
        }
    }
};

} // namespace detail

// Connects `handler` to `signal` of `instance`. `Signature` is the signal's C signature without
// its trailing user-data argument, for example gboolean(WebKitDownload*, const char*). The
// signal's closure owns the handler: it is freed when the handler is disconnected or the
// instance is finalized, so whatever it captures lives exactly as long as the connection. The
// handler runs under guard_main. Main thread only. Handlers that capture `this` instead are
// connected with g_signal_connect and disconnected by data in their owner's destructor.
template <class Signature, class F>
gulong connect(gpointer instance, const char* signal, F handler) {
    using Handler = std::decay_t<F>;
    return g_signal_connect_data(
        instance, signal,
        reinterpret_cast<GCallback>(&detail::SignalTrampoline<Signature>::template call<Handler>),
        new Handler(std::move(handler)),
        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
}

} // namespace corvantile::platform::gtk
