// One client a listener has accepted: its socket, identity, reply queue and request counts, and the
// listener-wide state it shares with the other sessions (the wake pipe, the totals the limits look at).
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/caller_identity.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/leader_follower_pool.h"
#include "platform/ipc/listener_limits.h"
#include "platform/ipc/listener_log.h"
#include "platform/ipc/socket_io.h"
#include "platform/runtime/monotonic_clock.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::ipc {

class Invocation; // the service's view of one request (invocation.h), handed to a session's handler

// What the leading thread shares with sessions, tickets and invocations, which may outlive the listener: the
// wake pipe, the totals the limits and the drain look at, and the lines.
class ListenerCore {
public:
    ListenerCore(UniqueFd wakeRead, UniqueFd wakeWrite, std::shared_ptr<ListenerLog> log)
        : m_wakeRead(std::move(wakeRead)), m_wakeWrite(std::move(wakeWrite)), m_log(std::move(log)) {}

    // Makes the leader's poll return, from any thread.
    void wake() const;
    [[nodiscard]] int wakeFd() const { return m_wakeRead.get(); }
    void consumeWakeBytes() const;
    [[nodiscard]] ListenerLog& log() const { return *m_log; }

    std::atomic<std::size_t> outstanding{0};   // requests not finished, all sessions
    std::atomic<std::size_t> bufferedBytes{0}; // bytes held for clients, all sessions
    std::atomic<bool> draining{false};

private:
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    std::shared_ptr<ListenerLog> m_log;
};

// One accepted client. The leading thread reads it and writes what waits in its reply queue; replies are
// queued (or written at once) from any thread.
class ClientSession {
public:
    ClientSession(std::shared_ptr<const UniqueFd> fd, CallerIdentity caller,
                  std::shared_ptr<ListenerCore> core, std::shared_ptr<LeaderFollowerPool::Strand> strand,
                  const ListenerLimits& limits)
        : m_fd(std::move(fd)), m_caller(std::move(caller)), m_core(std::move(core)),
          m_strand(std::move(strand)), m_maxOutstanding(limits.maxOutstandingPerSession),
          m_maxQueuedReplyBytes(limits.maxQueuedReplyBytes) {}
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;
    ClientSession(ClientSession&&) = delete;
    ClientSession& operator=(ClientSession&&) = delete;
    ~ClientSession() { releaseHeld(m_heldBytes.load()); }

    [[nodiscard]] int fd() const { return m_fd->get(); }
    [[nodiscard]] const CallerIdentity& caller() const { return m_caller; }
    [[nodiscard]] const std::shared_ptr<LeaderFollowerPool::Strand>& strand() const { return m_strand; }
    [[nodiscard]] const std::shared_ptr<ListenerCore>& core() const { return m_core; }

    // What the leader reads the socket into and watches it for.
    struct LeaderSide {
        FrameAssembler assembler;
        std::size_t assemblerBytes = 0; // what the assembler held at the last count, for the shared total
        std::optional<MonotonicClock::TimePoint> partialSince;
        // Since when the client has been connected without sending a byte (nothing once it has).
        std::optional<MonotonicClock::TimePoint> silentSince;
        // When the client last sent bytes, or its session started.
        MonotonicClock::TimePoint lastSent{};
        // What the listener's epoll set watches the socket for (0: not watched).
        std::uint32_t watchedEvents = 0;
        // A whole request has been taken from it: idle now, it is a client between calls, not one about to
        // send its first.
        bool sentRequest = false;
        // While draining: shut for reading, and whether what the peer wrote before that has all been read.
        bool shutForReading = false;
        bool readToEnd = false;
    };
    [[nodiscard]] LeaderSide& leaderSide(const LeaderFollowerPool::Leading& leading) {
        return m_leaderSide.with(leading);
    }
    [[nodiscard]] const LeaderSide& leaderSide(const LeaderFollowerPool::Leading& leading) const {
        return m_leaderSide.with(leading);
    }
    // Handler threads only (one at a time: the strand).
    std::optional<std::function<void(Invocation)>> handler;

    [[nodiscard]] std::string describe() const;

    // Requests read and not finished: queued, running, or owed a reply. None once the session is closing.
    [[nodiscard]] bool mayTakeMoreRequests() const {
        return m_outstanding.load() < m_maxOutstanding && !m_closeWhenSettled.load();
    }
    [[nodiscard]] bool hasOutstandingRequests() const { return m_outstanding.load() != 0; }
    void requestStarted();
    void requestFinished();

    // Bytes held for this client beyond its socket: request payloads waiting for a handler, queued replies.
    void hold(std::size_t bytes);
    void releaseHeld(std::size_t bytes);
    [[nodiscard]] std::size_t heldBytes(const LeaderFollowerPool::Leading& leading) const {
        return m_heldBytes.load() + leaderSide(leading).assemblerBytes;
    }

    // Writes a reply frame unless this request was answered already or the client has gone. What the socket
    // cannot take now is queued for the leader; nothing here waits for the client.
    Expected<void> writeReply(bool& replied, std::span<const std::byte> frame);

    [[nodiscard]] bool hasQueuedReplies();

    // The leader: writes what the socket takes now. False when the client is to be disconnected.
    bool flushQueuedReplies();

    [[nodiscard]] bool isOpen();

    // The peer's later writes fail (EPIPE) instead of landing unread; what it wrote before stays readable,
    // followed by the end of the stream. Replies can still be sent.
    void stopReceiving() const;

    // Ends the session. The descriptor stays allocated until the session is destroyed, so a late reply can
    // never write to a number the process has reused.
    void close();

    // Ends the session once every request read so far has finished and every reply owed is written; takes
    // no more requests meanwhile. For a client that cannot be told why a request fails: its calls then end
    // through its interruption instead of waiting for ever.
    void closeWhenSettled();
    [[nodiscard]] bool closingWhenSettled() const { return m_closeWhenSettled.load(); }

private:
    // Bytes the socket took without waiting (0 when it is full).
    Expected<std::size_t> sendSome(std::span<const std::byte> bytes);
    void closeLocked();
    // Closes a session asked to close when settled, once it is; with m_mutex held. Whether it closed.
    bool closeIfSettledLocked();

    std::shared_ptr<const UniqueFd> m_fd; // shared with the caller's identity, which may take a pidfd from it
    CallerIdentity m_caller;
    std::shared_ptr<ListenerCore> m_core;
    std::shared_ptr<LeaderFollowerPool::Strand> m_strand;
    LeaderOnly<LeaderSide> m_leaderSide;
    const std::size_t m_maxOutstanding;
    const std::size_t m_maxQueuedReplyBytes;
    std::atomic<std::size_t> m_outstanding{0};
    std::atomic<std::size_t> m_heldBytes{0};
    std::atomic<bool> m_closeWhenSettled{false};
    std::mutex m_mutex; // guards what follows
    bool m_open = true;
    // A list, not a deque: an empty deque still allocates, and most sessions never queue a reply.
    std::list<std::vector<std::byte>> m_outbox;
    std::size_t m_outboxOffset = 0; // bytes of the front frame already sent
    std::size_t m_outboxBytes = 0;  // bytes still to send
};

} // namespace platform::ipc
