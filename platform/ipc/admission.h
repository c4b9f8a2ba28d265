// Which accepted connections a listener serves now, which wait unread for a slot and which it closes, and
// whether it accepts at all: decisions returned as values, with the time passed in, so that the rules can be
// followed (and tested) without a socket. The caller acts on each decision and reports back what it did.
#pragma once

#include "platform/ipc/caller_identity.h"
#include "platform/ipc/listener_limits.h"
#include "platform/ipc/peer_credentials.h"
#include "platform/ipc/remote_interface.h"
#include "platform/ipc/socket_io.h"
#include "platform/runtime/monotonic_clock.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

// Accepted while its user (or the listener) was at its cap, not yet read. A client such as payload-helper
// writes its request and exits before it is accepted: closing its connection unread would lose a request
// that the client already counts as delivered.
struct WaitingConnection {
    std::shared_ptr<const UniqueFd> fd;
    CallerIdentity caller;
};

class Admission {
public:
    using TimePoint = MonotonicClock::TimePoint;

    enum class Verdict {
        Serve,  // start a session now (then sessionStarted)
        Wait,   // keep it unread until a slot frees (then wait)
        Refuse, // close it unserved, counting `refusal`
    };
    struct Decision {
        Verdict verdict;
        std::string_view refusal; // for Refuse: the reason the refusal summaries count
    };

    // `rules`: the distinct caller rules of the interface's operations; a client no rule admits can call
    // nothing, so it is refused at once. They are checked on the facts read at accept.
    Admission(const ListenerLimits& limits, std::optional<PeerPolicy> peerPolicy,
              std::vector<CallerRequirement> rules, uid_t serviceUid);

    // What to do with a connection just accepted from `caller`. A user with connections waiting already
    // waits behind them, so that its clients are served in the order they connected.
    [[nodiscard]] Decision decide(const CallerIdentity& caller) const;

    void sessionStarted(uid_t uid);
    void sessionEnded(uid_t uid);
    // Keeps `connection` waiting. At maxWaiting it takes the place of the newest waiting connection of the
    // user holding the most, which is handed back to be closed (decide has refused the connection of that
    // user itself).
    [[nodiscard]] std::optional<WaitingConnection> wait(WaitingConnection connection);
    // The waiting connections that may start now, oldest of each user first, as far as the caps allow;
    // counted as started.
    [[nodiscard]] std::vector<WaitingConnection> takeStartable();
    // Every waiting connection, past the caps: a stopping listener out of time reads what they hold before
    // it closes them, rather than closing them unread.
    [[nodiscard]] std::vector<WaitingConnection> takeEvery();

    // Whether to accept connections at `now`. When a user's waiting queue fills, accepting stops for at
    // most acceptPause: a burst of one-shot clients outruns the leader, and the next connection accepted
    // may be that user's, which would be closed with its request unread. Its sessions usually end within
    // the pause. Each user starts such a pause at most once per pauseInterval, so one who keeps its queue
    // full delays the others by one pause per interval, after which its excess connections are refused.
    [[nodiscard]] bool acceptsNow(TimePoint now);
    // The user whose full queue started a pause since the last call, for the listener's line.
    [[nodiscard]] std::optional<uid_t> takeStartedPause();
    // Accepting stops until acceptPause after `now` (no descriptor left, a failed accept or watch).
    void pauseAccepting(TimePoint now);
    // Ends a pause that is over; at the start of each round.
    void endPauseIfOver(TimePoint now);
    // The next time at which acceptsNow may change by itself.
    [[nodiscard]] std::optional<TimePoint> nextChange() const;

    [[nodiscard]] std::size_t sessionCount() const { return m_sessionCount; }
    [[nodiscard]] std::size_t waitingCount() const { return m_waitingCount; }
    // Forgets every session and closes every waiting connection: the listener ends.
    void clear();

private:
    [[nodiscard]] std::vector<WaitingConnection> take(bool pastTheCaps);
    [[nodiscard]] bool allows(const CallerIdentity& caller) const;
    [[nodiscard]] bool hasSlotFor(uid_t uid) const;
    [[nodiscard]] std::size_t sessionsOf(uid_t uid) const;
    [[nodiscard]] std::size_t waitingOf(uid_t uid) const;
    // The user with the most waiting connections, if any wait.
    [[nodiscard]] std::optional<uid_t> mostWaiting() const;

    const ListenerLimits m_limits;
    const std::optional<PeerPolicy> m_peerPolicy;
    const std::vector<CallerRequirement> m_rules;
    const uid_t m_serviceUid;
    std::size_t m_sessionCount = 0;
    std::map<uid_t, std::size_t> m_sessionsPerUser;
    std::map<uid_t, std::deque<WaitingConnection>> m_waitingByUser;
    std::size_t m_waitingCount = 0;
    std::optional<TimePoint> m_pausedUntil;
    // The pause a full waiting queue started: whose and since when.
    struct FullQueuePause {
        uid_t uid;
        TimePoint since;
    };
    std::optional<FullQueuePause> m_fullQueuePause;
    std::optional<uid_t> m_startedPause; // not yet taken by the listener
    // When each user last started one, forgotten after pauseInterval (so bounded by the users who did within
    // one interval).
    std::map<uid_t, TimePoint> m_lastPauseOf;
};

} // namespace platform::ipc
