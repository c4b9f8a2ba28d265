// Client session: reply writes that never wait, the reply queue the leader flushes, the shared totals.
#include "platform/ipc/client_session.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::ipc {

void ListenerCore::wake() const {
    const char byte = 1;
    (void)::write(m_wakeWrite.get(), &byte, 1);
}

void ListenerCore::consumeWakeBytes() const {
    char bytes[64];
    while (::read(m_wakeRead.get(), bytes, sizeof(bytes)) > 0) {
    }
}

std::string ClientSession::describe() const {
    return "client pid " + std::to_string(m_caller.pid()) + " uid " + std::to_string(m_caller.uid());
}

void ClientSession::requestStarted() {
    m_outstanding.fetch_add(1);
    m_core->outstanding.fetch_add(1);
}

void ClientSession::requestFinished() {
    const std::size_t before = m_outstanding.fetch_sub(1);
    const std::size_t total = m_core->outstanding.fetch_sub(1);
    // The leader waits on this only when the session was at its cap or the listener drains.
    if (before == m_maxOutstanding || (total == 1 && m_core->draining.load())) {
        m_core->wake();
    }
    if (before == 1 && m_closeWhenSettled.load()) {
        std::unique_lock lock(m_mutex);
        if (closeIfSettledLocked()) {
            lock.unlock();
            m_core->wake(); // the leader drops the session
        }
    }
}

void ClientSession::closeWhenSettled() {
    m_closeWhenSettled.store(true);
    std::unique_lock lock(m_mutex);
    if (closeIfSettledLocked()) {
        lock.unlock();
        m_core->wake();
    }
}

bool ClientSession::closeIfSettledLocked() {
    if (!m_open || !m_closeWhenSettled.load() || m_outstanding.load() != 0 || !m_outbox.empty()) {
        return false;
    }
    closeLocked();
    return true;
}

void ClientSession::hold(std::size_t bytes) {
    m_heldBytes.fetch_add(bytes);
    m_core->bufferedBytes.fetch_add(bytes);
}

void ClientSession::releaseHeld(std::size_t bytes) {
    m_heldBytes.fetch_sub(bytes);
    m_core->bufferedBytes.fetch_sub(bytes);
}

Expected<void> ClientSession::writeReply(bool& replied, std::span<const std::byte> frame) {
    std::unique_lock lock(m_mutex);
    if (replied) {
        return makeError("ipc.reply.repeated", "the request was answered already");
    }
    if (!m_open) {
        return makeError("ipc.reply.closed", "the client has disconnected");
    }
    replied = true;
    std::size_t sent = 0;
    if (m_outbox.empty()) {
        auto written = sendSome(frame);
        if (!written) {
            closeLocked();
            lock.unlock();
            m_core->wake();
            return Unexpected{written.error()};
        }
        sent = *written;
    }
    if (sent == frame.size()) {
        return {};
    }
    if (m_outboxBytes + (frame.size() - sent) > m_maxQueuedReplyBytes) {
        closeLocked();
        lock.unlock();
        m_core->wake();
        return makeError("ipc.send.backlog", "the client does not read its replies; disconnected");
    }
    m_outbox.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(sent), frame.end());
    m_outboxBytes += frame.size() - sent;
    hold(frame.size() - sent);
    lock.unlock();
    m_core->wake(); // the leader now watches for room
    return {};
}

bool ClientSession::hasQueuedReplies() {
    const std::lock_guard lock(m_mutex);
    return !m_outbox.empty();
}

bool ClientSession::flushQueuedReplies() {
    const std::lock_guard lock(m_mutex);
    while (!m_outbox.empty()) {
        auto& front = m_outbox.front();
        auto written = sendSome(std::span(front).subspan(m_outboxOffset));
        if (!written) {
            return false;
        }
        m_outboxOffset += *written;
        m_outboxBytes -= *written;
        if (m_outboxOffset < front.size()) {
            return true; // the socket is full; poll says when there is room
        }
        releaseHeld(front.size());
        m_outbox.pop_front();
        m_outboxOffset = 0;
    }
    // The last reply owed is out: a session waiting to close goes now.
    return !closeIfSettledLocked();
}

bool ClientSession::isOpen() {
    const std::lock_guard lock(m_mutex);
    return m_open;
}

void ClientSession::close() {
    const std::lock_guard lock(m_mutex);
    closeLocked();
}

void ClientSession::stopReceiving() const {
    ::shutdown(m_fd->get(), SHUT_RD);
}

Expected<std::size_t> ClientSession::sendSome(std::span<const std::byte> bytes) {
    for (;;) {
        const ssize_t written = ::send(m_fd->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            return static_cast<std::size_t>(written);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return std::size_t{0};
        }
        return makeError("ipc.send.closed", "the client cannot be written to: " + systemErrorText(errno));
    }
}

void ClientSession::closeLocked() {
    if (m_open) {
        m_open = false;
        ::shutdown(m_fd->get(), SHUT_RDWR);
        std::size_t queued = 0;
        for (const auto& frame : m_outbox) {
            queued += frame.size();
        }
        releaseHeld(queued);
        m_outbox.clear();
        m_outboxOffset = 0;
        m_outboxBytes = 0;
    }
}

} // namespace platform::ipc
