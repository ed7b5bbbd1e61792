#pragma once

#include <glib-object.h>
#include <utility>

namespace corvantile::platform::gtk {

// Owns one reference to a GObject. No raw reference outlives its owner.
template <class T> class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static GObjectPtr adopt(T* object) {
        GObjectPtr p;
        p.m_object = object;
        return p;
    }
    // Adds a reference of its own; a floating reference is sunk.
    static GObjectPtr retain(T* object) {
        GObjectPtr p;
        p.m_object = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
        return p;
    }
    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() {
        if (m_object)
            g_object_unref(m_object);
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

} // namespace corvantile::platform::gtk
