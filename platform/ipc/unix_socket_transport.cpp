// The Unix-socket transport: connect, peer check, whole-frame sends and the reader thread.
#include "platform/ipc/unix_socket_transport.h"

#include "platform/ipc/channel_reader.h"
#include "platform/ipc/peer_credentials.h"
#include "platform/runtime/reused_threads.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform::ipc {

namespace {

// What a fresh socket's own send buffer is sure to hold while nobody reads: a channel that has carried no
// more than this never needs the buffer raised (which costs four system calls).
constexpr std::size_t kUnraisedSendBytes = std::size_t{16} * 1024;

} // namespace

UnixSocketTransport::UnixSocketTransport(UnixSocketTransportOptions options)
    : m_options(options), m_readRole(std::make_shared<std::mutex>()) {}

UnixSocketTransport::~UnixSocketTransport() {
    close();
    // Every report is made holding the read role, and a stopped channel makes none after it: once the role
    // has been free for a moment, no reader can call the delegate again. The readers end on their own when
    // they next wake. A reader that is what destroys the transport (its delegate released the owner) holds
    // the role itself; it returns into a loop that stops at once.
    if (!ChannelReader::heldByThisThread(*m_readRole)) {
        const std::lock_guard waitForReports(*m_readRole);
    }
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

    m_fd = std::make_shared<UniqueFd>(std::move(fd));
    m_bytesSent = 0;
    m_bufferRaised = false;
    m_readerStarted = false;
    m_incoming =
        std::make_shared<ChannelReader>(m_readRole, m_fd, channel, delegate, m_options.spinBeforeSleep);
    return {};
}

Expected<void> UnixSocketTransport::send(std::span<const std::byte> frame) {
    if (!m_fd) {
        return makeError("ipc.send.not-open", "no channel is open");
    }
    m_bytesSent += frame.size();
    if (!m_bufferRaised && m_bytesSent > kUnraisedSendBytes) {
        (void)raiseSendBuffer(m_fd->get(), m_options.sendBufferBytes);
        m_bufferRaised = true;
    }
    if (frame.size() > m_options.sendBufferBytes) {
        (void)raiseSendBuffer(m_fd->get(), frame.size());
    }
    auto written = writeAll(m_fd->get(), frame);
    if (written && !m_readerStarted) {
        // Started once the first frame is out: that write is made by a process with one thread, and a service
        // that goes away before it shows as a failed write. What the service sends waits in the socket. The
        // reader shares the descriptor: it is closed when both are done with it, so that a reader still
        // finishing after close() never reads from a number the process has reused.
        ReusedThreads::shared().run([incoming = m_incoming] { incoming->runOnReaderThread(); });
        m_readerStarted = true;
    }
    return written;
}

void UnixSocketTransport::close() {
    if (!m_fd) {
        return;
    }
    // Readers see the stop as soon as they are woken or their delegate call returns, and end.
    m_incoming->stop();
    m_incoming.reset();
    m_fd.reset();
}

std::shared_ptr<CallerRead> UnixSocketTransport::callerRead() {
    return m_incoming;
}

} // namespace platform::ipc
