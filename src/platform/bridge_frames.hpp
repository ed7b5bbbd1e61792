#pragma once

// The frames of the bridge's socket between the web process's extension and this process.
// Header only: the extension, loaded into the web process, shares it and nothing else.
//
// A frame is a 4-byte little-endian length and that many bytes. The extension's first frame is
// the connection's secret; each later one is a call (the page's id, the call's id, the call's
// JSON text). This process answers each call once (the call's id, 1 or 0 for a value or an
// error, the value's JSON text or the error's sentence).

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace corvantile::platform::bridge_frames {

// Far above any call or answer; a longer frame ends the connection.
inline constexpr std::size_t kMaxFrame = 256u * 1024 * 1024;

inline void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

inline std::uint64_t get_u64(std::string_view in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(std::uint8_t(in[std::size_t(i)])) << (8 * i);
    return value;
}

inline void begin_frame(std::string& out, std::size_t length) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((length >> (8 * i)) & 0xff));
}

inline void append_secret(std::string& out, std::string_view secret) {
    begin_frame(out, secret.size());
    out.append(secret);
}

inline void append_call(std::string& out, std::uint64_t page, std::uint64_t id,
                        std::string_view text) {
    begin_frame(out, 16 + text.size());
    put_u64(out, page);
    put_u64(out, id);
    out.append(text);
}

inline void append_answer(std::string& out, std::uint64_t id, bool ok, std::string_view text) {
    begin_frame(out, 9 + text.size());
    put_u64(out, id);
    out.push_back(ok ? '\1' : '\0');
    out.append(text);
}

struct Call {
    std::uint64_t page;
    std::uint64_t id;
    std::string_view text;
};

struct Answer {
    std::uint64_t id;
    bool ok;
    std::string_view text;
};

inline std::optional<Call> parse_call(std::string_view frame) {
    if (frame.size() < 16)
        return std::nullopt;
    return Call{get_u64(frame), get_u64(frame.substr(8)), frame.substr(16)};
}

inline std::optional<Answer> parse_answer(std::string_view frame) {
    if (frame.size() < 9 || std::uint8_t(frame[8]) > 1)
        return std::nullopt;
    return Answer{get_u64(frame), frame[8] == '\1', frame.substr(9)};
}

// Collects bytes as they come and hands out whole frames.
class Reader {
public:
    void add(const char* data, std::size_t size) { m_buffer.append(data, size); }

    // The next whole frame, valid until the next call; nullopt while it is incomplete, and for
    // good once a frame was longer than kMaxFrame (broken() then says so).
    std::optional<std::string_view> next() {
        if (m_taken > 0 && m_taken == m_buffer.size()) {
            m_buffer.clear();
            m_taken = 0;
        } else if (m_taken > (1u << 16) && m_taken * 2 > m_buffer.size()) {
            m_buffer.erase(0, m_taken);
            m_taken = 0;
        }
        if (m_broken || m_buffer.size() - m_taken < 4)
            return std::nullopt;
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= std::size_t(std::uint8_t(m_buffer[m_taken + std::size_t(i)])) << (8 * i);
        if (length > kMaxFrame) {
            m_broken = true;
            return std::nullopt;
        }
        if (m_buffer.size() - m_taken - 4 < length)
            return std::nullopt;
        std::string_view frame(m_buffer.data() + m_taken + 4, length);
        m_taken += 4 + length;
        return frame;
    }

    bool broken() const { return m_broken; }

private:
    std::string m_buffer;
    std::size_t m_taken = 0; // bytes at the front already handed out
    bool m_broken = false;
};

// The address of the socket named `name` in the abstract namespace (no file), and its length.
inline sockaddr_un abstract_address(std::string_view name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
    name.copy(address.sun_path + 1, size);
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

// Sends what `fd` takes of `bytes` now, without waiting: the count sent, or nullopt once the
// connection has failed.
inline std::optional<std::size_t> send_without_waiting(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN)
            break;
        else
            return std::nullopt;
    }
    return sent;
}

// Reads what `fd` has now into `buffer`, without waiting: the count read (0 when nothing is
// there yet), or nullopt once the connection has ended or failed.
inline std::optional<std::size_t> receive_without_waiting(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n > 0)
            return std::size_t(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        return std::nullopt;
    }
}

} // namespace corvantile::platform::bridge_frames
