// The Unix-socket transport: connect, peer check, whole-frame sends and the reader thread.
#include "platform/ipc/unix_socket_transport.h"

#include "platform/ipc/peer_credentials.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform::ipc {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// `chunk` holds kReadChunk bytes. It is made by open(), on the caller's thread and without zeroing: a reader
// that only waits (the usual life of a one-way sender's channel) then touches no page of it and makes no
// allocation of its own, which would give its thread a malloc arena of its own.
void readLoop(int fd, std::uint64_t channel, TransportDelegate* delegate,
              const std::shared_ptr<std::atomic<bool>>& closing, std::unique_ptr<std::byte[]> chunkStorage) {
    FrameAssembler assembler;
    const std::span<std::byte> chunk(chunkStorage.get(), kReadChunk);
    std::string reason;
    for (;;) {
        const ssize_t received = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0) {
            reason = "reading from the service failed: " + systemErrorText(errno);
            break;
        }
        if (received == 0) {
            reason = "the service closed the connection";
            break;
        }
        if (auto appended = assembler.append(chunk.first(static_cast<std::size_t>(received))); !appended) {
            reason = "the service sent a malformed frame: " + appended.error().describe();
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
        while (auto frame = assembler.nextFrame()) {
            if (closing->load()) {
                return;
            }
            delegate->channelReceivedFrame(channel, std::move(*frame));
        }
    }
    // A close() we were asked for is not the service going away.
    if (!closing->load()) {
        delegate->channelClosed(channel, std::move(reason));
    }
}

} // namespace

UnixSocketTransport::UnixSocketTransport(UnixSocketTransportOptions options) : m_options(options) {}

UnixSocketTransport::~UnixSocketTransport() {
    close();
}

Expected<void> UnixSocketTransport::open(const Endpoint& endpoint, std::uint64_t channel,
                                         TransportDelegate& delegate) {
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint.socketPath.empty() || endpoint.socketPath.size() >= sizeof(address.sun_path)) {
        return makeError("ipc.connect.path", "unusable socket path \"" + endpoint.socketPath + "\"");
    }
    std::memcpy(address.sun_path, endpoint.socketPath.data(), endpoint.socketPath.size());

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return makeError("ipc.connect.socket", "cannot create a socket: " + systemErrorText(errno));
    }
    if (auto timeout = setSendTimeout(fd.get(), m_options.sendTimeout); !timeout) {
        return Unexpected{timeout.error()};
    }
    (void)raiseSendBuffer(fd.get(), m_options.sendBufferBytes);

    int result = 0;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        return makeError(error == ENOENT         ? "ipc.connect.no-socket"
                         : error == ECONNREFUSED ? "ipc.connect.refused"
                         : error == EAGAIN       ? "ipc.connect.timeout"
                                                 : "ipc.connect.failed",
                         "cannot connect to " + endpoint.socketPath + ": " + systemErrorText(error));
    }

    // Before a single byte is written: whoever listens there must be who the name promises.
    auto peer = readPeerCredentials(fd.get());
    if (!peer) {
        return Unexpected{peer.error()};
    }
    if (auto checked = checkServicePeer(*peer, endpoint.requiredPeerUid); !checked) {
        return makeError(checked.error().code, endpoint.socketPath + ": " + checked.error().message);
    }

    m_fd = std::move(fd);
    m_closing = std::make_shared<std::atomic<bool>>(false);
    m_reader = std::thread([fdValue = m_fd.get(), channel, delegatePtr = &delegate, closing = m_closing,
                            chunk = std::make_unique_for_overwrite<std::byte[]>(kReadChunk)]() mutable {
        readLoop(fdValue, channel, delegatePtr, closing, std::move(chunk));
    });
    return {};
}

Expected<void> UnixSocketTransport::send(std::span<const std::byte> frame) {
    if (!m_fd.valid()) {
        return makeError("ipc.send.not-open", "no channel is open");
    }
    if (frame.size() > m_options.sendBufferBytes) {
        (void)raiseSendBuffer(m_fd.get(), frame.size());
    }
    return writeAll(m_fd.get(), frame);
}

void UnixSocketTransport::close() {
    if (!m_fd.valid()) {
        return;
    }
    m_closing->store(true);
    // Wakes the reader; what was already written stays queued for the service to read.
    ::shutdown(m_fd.get(), SHUT_RDWR);
    if (m_reader.joinable()) {
        m_reader.join();
    }
    m_fd.reset();
    m_closing.reset();
}

} // namespace platform::ipc
