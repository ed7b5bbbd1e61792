#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace corvantile {

// The error side of a Result: one plain sentence meant for the user (or the log).
struct Error {
    std::string sentence;
};

inline Error make_error(std::string sentence) {
    return Error{std::move(sentence)};
}

// A value or an error sentence. Fallible operations return this; exceptions are kept for
// fatal failures (Panic) and library edges.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_v);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_v);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_v));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        assert(!ok());
        return std::get<1>(m_v).sentence;
    }

private:
    std::variant<T, Error> m_v;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.sentence)), m_failed(true) {}
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        assert(m_failed);
        return m_error;
    }

private:
    std::string m_error;
    bool m_failed = false;
};

} // namespace corvantile
