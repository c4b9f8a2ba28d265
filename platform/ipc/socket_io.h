// Small Unix-socket helpers shared by the client transport and the listener: whole writes, timeouts, buffers.
#pragma once

#include "platform/core/expected.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

namespace platform::ipc {

// The system's text for an errno value.
[[nodiscard]] std::string systemErrorText(int error);

// Writes every byte with MSG_NOSIGNAL (a vanished peer gives an error, never SIGPIPE), retrying after signals
// and partial writes. Fails with "ipc.send.timeout" when the socket's send timeout expires, "ipc.send.closed"
// when the peer has gone, "ipc.send.failed" otherwise; part of the bytes may then have been written.
[[nodiscard]] Expected<void> writeAll(int fd, std::span<const std::byte> bytes);

// Bounds how long a blocking send (and, for a Unix socket, a blocking connect) waits. Fails with
// "ipc.socket.option".
[[nodiscard]] Expected<void> setSendTimeout(int fd, std::chrono::milliseconds timeout);

// Asks for a send buffer of at least `bytes`, forcing past the system's cap when the process may (root);
// otherwise keeps what the system grants. Returns the size the kernel reports afterwards.
std::size_t raiseSendBuffer(int fd, std::size_t bytes);

// A file descriptor closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

} // namespace platform::ipc
