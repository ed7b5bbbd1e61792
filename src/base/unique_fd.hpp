#pragma once

#include <unistd.h>
#include <utility>

namespace corvantile {

// Owns one file descriptor and closes it when dropped. -1 means "none".
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        int old = std::exchange(m_fd, fd);
        // close(2) frees the descriptor even when it reports EINTR on Linux: never retry.
        if (old >= 0)
            ::close(old);
    }

private:
    int m_fd = -1;
};

} // namespace corvantile
