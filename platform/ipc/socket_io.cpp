// Unix-socket helpers: whole writes without SIGPIPE, send timeouts and send buffers.
#include "platform/ipc/socket_io.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::ipc {

std::string systemErrorText(int error) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not be `buffer`.
    return ::strerror_r(error, buffer, sizeof(buffer));
}

Expected<void> writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return makeError("ipc.send.timeout", "the service did not take the request in time");
            }
            if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
                return makeError("ipc.send.closed",
                                 "the service closed the connection: " + systemErrorText(error));
            }
            return makeError("ipc.send.failed", "sending failed: " + systemErrorText(error));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Expected<void> setSendTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0) {
        return makeError("ipc.socket.option", "cannot set the send timeout: " + systemErrorText(errno));
    }
    return {};
}

std::size_t raiseSendBuffer(int fd, std::size_t bytes) {
    const auto current = [fd] {
        int value = 0;
        socklen_t length = sizeof(value);
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &length) != 0 || value < 0) {
            return std::size_t{0};
        }
        return static_cast<std::size_t>(value);
    };
    if (const std::size_t now = current(); now >= bytes) {
        return now;
    }
    const int wanted = static_cast<int>(std::min<std::size_t>(bytes, 1U << 30U));
    // The kernel caps SO_SNDBUF at net.core.wmem_max; SO_SNDBUFFORCE passes the cap where permitted.
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof(wanted));
    if (current() < bytes) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &wanted, sizeof(wanted));
    }
    return current();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

} // namespace platform::ipc
