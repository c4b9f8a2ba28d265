// The Unix-socket transport: connect, peer check, whole-frame sends and the reader thread.
#include "platform/ipc/unix_socket_transport.h"

#include "platform/ipc/peer_credentials.h"

#include <cerrno>
#include <condition_variable>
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
constexpr std::size_t kUnraisedSendBytes = 16 * 1024;

// The reader's receive buffer lives on its stack and makes no allocation: a reader that only waits (the usual
// life of a one-way sender's channel) touches no page of it and never gets a malloc arena of its own.
constexpr std::size_t kReadChunk = 16 * 1024;

} // namespace

// The transport's readers still running. close() never waits for one (it may be called with the delegate's
// lock held while the reader runs a reply that needs that lock); the destructor does.
struct UnixSocketTransport::Readers {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t live = 0;
};

namespace {

// The readers whose thread this is, if it is one.
thread_local const void* t_readersOfThisThread = nullptr;

void readLoop(int fd, std::uint64_t channel, TransportDelegate* delegate,
              const std::shared_ptr<std::atomic<bool>>& closing) {
    FrameAssembler assembler;
    std::byte chunk[kReadChunk];
    std::string reason;
    for (;;) {
        const ssize_t received = ::recv(fd, chunk, sizeof(chunk), 0);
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
        if (auto appended = assembler.append(std::span(chunk, static_cast<std::size_t>(received)));
            !appended) {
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
        // The delegate may have closed the channel from this thread: then neither it nor `fd` may be touched.
        if (closing->load()) {
            return;
        }
    }
    // A close() we were asked for is not the service going away.
    if (!closing->load()) {
        delegate->channelClosed(channel, std::move(reason));
    }
}

} // namespace

UnixSocketTransport::UnixSocketTransport(UnixSocketTransportOptions options)
    : m_options(options), m_readers(std::make_shared<Readers>()) {}

UnixSocketTransport::~UnixSocketTransport() {
    close();
    // A reader may be what destroys the transport (its delegate released the owner): it does not wait for
    // itself, and returns into a loop that stops at once.
    const std::size_t self = t_readersOfThisThread == m_readers.get() ? 1 : 0;
    std::unique_lock lock(m_readers->mutex);
    m_readers->ended.wait(lock, [&] { return m_readers->live <= self; });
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
    m_channel = channel;
    m_delegate = &delegate;
    m_bytesSent = 0;
    m_bufferRaised = false;
    m_closing = std::make_shared<std::atomic<bool>>(false);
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
    if (written && !m_reader.joinable()) {
        // Started once the first frame is out: that write is made by a process with one thread, and a service
        // that goes away before it shows as a failed write. What the service sends waits in the socket.
        {
            const std::lock_guard lock(m_readers->mutex);
            ++m_readers->live;
        }
        try {
            // The reader shares the descriptor: it is closed when both are done with it, so that a reader
            // still finishing after close() never reads from a number the process has reused.
            m_reader = std::thread([fd = m_fd, channel = m_channel, delegate = m_delegate,
                                    closing = m_closing, readers = m_readers]() mutable {
                t_readersOfThisThread = readers.get();
                readLoop(fd->get(), channel, delegate, closing);
                fd.reset(); // closed (if close() let go of it) before the destructor stops waiting
                const std::lock_guard lock(readers->mutex);
                --readers->live;
                readers->ended.notify_all();
            });
        } catch (...) {
            const std::lock_guard lock(m_readers->mutex);
            --m_readers->live;
            throw;
        }
    }
    return written;
}

void UnixSocketTransport::close() {
    if (!m_fd) {
        return;
    }
    m_closing->store(true);
    // Wakes the reader; what was already written stays queued for the service to read.
    ::shutdown(m_fd->get(), SHUT_RDWR);
    // The reader sees `closing` as soon as it is woken or its delegate call returns, and ends; the destructor
    // waits for it.
    if (m_reader.joinable()) {
        m_reader.detach();
    }
    m_fd.reset();
    m_closing.reset();
}

} // namespace platform::ipc
