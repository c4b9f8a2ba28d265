// ChannelReader: one read role over a client channel, for the reader thread and waiting callers.
#include "platform/ipc/channel_reader.h"

#include "platform/runtime/brief_spin.h"

#include <cerrno>
#include <poll.h>
#include <span>
#include <sys/socket.h>

namespace platform::ipc {

namespace {

// The receive buffer lives on the reading thread's stack and makes no allocation: a reader that only waits
// (the usual life of a one-way sender's channel) touches no page of it and never gets a malloc arena of its
// own.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

// The read role the calling thread holds, if any.
thread_local const std::mutex* tHeldRole = nullptr;

} // namespace

// The read role, held for a scope, and known to be held by this thread meanwhile.
class ChannelReader::Held {
public:
    explicit Held(std::mutex& role) : m_lock(role), m_outer(tHeldRole) { tHeldRole = &role; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() { tHeldRole = m_outer; }

private:
    std::lock_guard<std::mutex> m_lock;
    const std::mutex* m_outer;
};

ChannelReader::ChannelReader(std::shared_ptr<std::mutex> readRole, std::shared_ptr<UniqueFd> fd,
                             std::uint64_t channel, TransportDelegate& delegate,
                             std::chrono::microseconds spinBeforeSleep)
    : m_fd(std::move(fd)), m_channel(channel), m_delegate(delegate), m_spinBeforeSleep(spinBeforeSleep),
      m_readRole(std::move(readRole)) {}

bool ChannelReader::heldByThisThread(const std::mutex& readRole) {
    return tHeldRole == &readRole;
}

void ChannelReader::runOnReaderThread() {
    for (;;) {
        // Waits without the role, so that a caller can read its own reply meanwhile; then the socket may turn
        // out empty (the caller took the bytes), and the next wait is a fresh one.
        pollfd waited{.fd = m_fd->get(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&waited, 1, -1);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            const Held role(*m_readRole);
            if (!m_ended) {
                (void)end("waiting for the service failed: " + systemErrorText(error));
            }
            return;
        }
        if (m_stopping.load()) {
            return;
        }
        const Held role(*m_readRole);
        if (m_ended || readAndReport(MSG_DONTWAIT) == Outcome::Ended) {
            return;
        }
    }
}

void ChannelReader::readUntil(const std::function<bool()>& done) {
    const Held role(*m_readRole);
    const auto finished = [&] { return done() || m_ended || m_stopping.load(); };
    // Reads without blocking first: a reply that comes within the spin finds this thread still running.
    (void)spinUntil([&] { return finished() || readAndReport(MSG_DONTWAIT) == Outcome::Ended; },
                    m_spinBeforeSleep);
    while (!finished()) {
        if (readAndReport(0) == Outcome::Ended) {
            return;
        }
    }
}

void ChannelReader::stop() {
    m_stopping.store(true);
    // Wakes a reader in poll() or recv(); what was already written stays queued for the service to read.
    ::shutdown(m_fd->get(), SHUT_RDWR);
}

ChannelReader::Outcome ChannelReader::readAndReport(int recvFlags) {
    std::byte chunk[kReadChunk];
    const ssize_t received = ::recv(m_fd->get(), chunk, sizeof(chunk), recvFlags);
    if (received < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            return Outcome::More;
        }
        return end("reading from the service failed: " + systemErrorText(errno));
    }
    if (received == 0) {
        return end("the service closed the connection");
    }
    if (auto appended = m_assembler.append(std::span(chunk, static_cast<std::size_t>(received))); !appended) {
        ::shutdown(m_fd->get(), SHUT_RDWR);
        return end("the service sent a malformed frame: " + appended.error().describe());
    }
    while (auto frame = m_assembler.nextFrame()) {
        // The delegate may have closed the channel from within a report: then it may not be called again.
        if (m_stopping.load()) {
            m_ended = true;
            return Outcome::Ended;
        }
        m_delegate.channelReceivedFrame(m_channel, std::move(*frame));
    }
    if (m_stopping.load()) {
        m_ended = true;
        return Outcome::Ended;
    }
    return Outcome::More;
}

ChannelReader::Outcome ChannelReader::end(std::string reason) {
    m_ended = true;
    // A stop we were asked for is not the service going away.
    if (!m_stopping.load()) {
        m_delegate.channelClosed(m_channel, std::move(reason));
    }
    return Outcome::Ended;
}

} // namespace platform::ipc
