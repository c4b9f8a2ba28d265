// Admission: the caps on sessions and waiting connections, per user and in all, and the pauses of accepting.
#include "platform/ipc/admission.h"

#include <algorithm>
#include <utility>

namespace platform::ipc {

Admission::Admission(const ListenerLimits& limits, std::optional<PeerPolicy> peerPolicy,
                     std::vector<CallerRequirement> rules, uid_t serviceUid)
    : m_limits(limits), m_peerPolicy(std::move(peerPolicy)), m_rules(std::move(rules)),
      m_serviceUid(serviceUid) {}

bool Admission::allows(const CallerIdentity& caller) const {
    if (m_peerPolicy && !m_peerPolicy->allows(caller.credentials())) {
        return false;
    }
    return std::ranges::any_of(
        m_rules, [&](const CallerRequirement& rule) { return rule.admits(caller.facts(), m_serviceUid); });
}

std::size_t Admission::sessionsOf(uid_t uid) const {
    const auto found = m_sessionsPerUser.find(uid);
    return found == m_sessionsPerUser.end() ? 0 : found->second;
}

bool Admission::hasSlotFor(uid_t uid) const {
    return m_sessionCount < m_limits.maxSessions && sessionsOf(uid) < m_limits.maxSessionsPerUser;
}

std::size_t Admission::waitingOf(uid_t uid) const {
    const auto found = m_waitingByUser.find(uid);
    return found == m_waitingByUser.end() ? 0 : found->second.size();
}

std::optional<uid_t> Admission::mostWaiting() const {
    std::optional<uid_t> most;
    std::size_t count = 0;
    for (const auto& [uid, waiting] : m_waitingByUser) {
        if (waiting.size() > count) {
            most = uid;
            count = waiting.size();
        }
    }
    return most;
}

Admission::Decision Admission::decide(const CallerIdentity& caller) const {
    const uid_t uid = caller.uid();
    if (!allows(caller)) {
        return {Verdict::Refuse, "not allowed"};
    }
    const std::size_t waiting = waitingOf(uid);
    if (waiting == 0 && hasSlotFor(uid)) {
        return {Verdict::Serve, {}};
    }
    if (waiting >= m_limits.maxWaitingPerUser) {
        return {Verdict::Refuse, "over the limit of connections per user"};
    }
    if (m_waitingCount >= m_limits.maxWaiting) {
        const std::optional<uid_t> most = mostWaiting();
        if (!most || waitingOf(*most) <= waiting + 1) {
            // Nobody holds more of the waiting room than this user would: its own connection goes.
            return {Verdict::Refuse, "the waiting room is full and this user holds the most of it"};
        }
    }
    return {Verdict::Wait, {}};
}

void Admission::sessionStarted(uid_t uid) {
    ++m_sessionCount;
    ++m_sessionsPerUser[uid];
}

void Admission::sessionEnded(uid_t uid) {
    const auto count = m_sessionsPerUser.find(uid);
    if (count == m_sessionsPerUser.end()) {
        return;
    }
    --m_sessionCount;
    if (--count->second == 0) {
        m_sessionsPerUser.erase(count);
    }
}

std::optional<WaitingConnection> Admission::wait(WaitingConnection connection) {
    std::optional<WaitingConnection> displaced;
    if (m_waitingCount >= m_limits.maxWaiting) {
        if (const std::optional<uid_t> most = mostWaiting()) {
            auto& queue = m_waitingByUser[*most];
            displaced = std::move(queue.back());
            queue.pop_back();
            --m_waitingCount;
            if (queue.empty()) {
                m_waitingByUser.erase(*most);
            }
        }
    }
    const uid_t uid = connection.caller.uid();
    m_waitingByUser[uid].push_back(std::move(connection));
    ++m_waitingCount;
    return displaced;
}

std::vector<WaitingConnection> Admission::takeStartable() {
    return take(false);
}

std::vector<WaitingConnection> Admission::takeEvery() {
    return take(true);
}

std::vector<WaitingConnection> Admission::take(bool pastTheCaps) {
    std::vector<WaitingConnection> startable;
    for (auto user = m_waitingByUser.begin(); user != m_waitingByUser.end();) {
        auto& [uid, waiting] = *user;
        while (!waiting.empty() && (pastTheCaps || hasSlotFor(uid))) {
            startable.push_back(std::move(waiting.front()));
            waiting.pop_front();
            --m_waitingCount;
            sessionStarted(uid);
        }
        user = waiting.empty() ? m_waitingByUser.erase(user) : std::next(user);
    }
    return startable;
}

bool Admission::acceptsNow(TimePoint now) {
    if (m_pausedUntil) {
        return false;
    }
    std::erase_if(m_lastPauseOf,
                  [&](const auto& entry) { return now - entry.second >= m_limits.pauseInterval; });
    if (m_fullQueuePause) {
        if (now - m_fullQueuePause->since < m_limits.acceptPause &&
            waitingOf(m_fullQueuePause->uid) >= m_limits.maxWaitingPerUser) {
            return false;
        }
        m_fullQueuePause.reset(); // spent, or the queue has room again
    }
    const auto pausing = std::ranges::find_if(m_waitingByUser, [this](const auto& user) {
        return user.second.size() >= m_limits.maxWaitingPerUser && !m_lastPauseOf.contains(user.first);
    });
    if (pausing == m_waitingByUser.end()) {
        return true;
    }
    const uid_t uid = pausing->first;
    m_fullQueuePause = FullQueuePause{uid, now};
    m_lastPauseOf[uid] = now;
    m_startedPause = uid;
    return false;
}

std::optional<uid_t> Admission::takeStartedPause() {
    return std::exchange(m_startedPause, std::nullopt);
}

void Admission::pauseAccepting(TimePoint now) {
    m_pausedUntil = now + m_limits.acceptPause;
}

void Admission::endPauseIfOver(TimePoint now) {
    if (m_pausedUntil && now >= *m_pausedUntil) {
        m_pausedUntil.reset();
    }
}

std::optional<Admission::TimePoint> Admission::nextChange() const {
    std::optional<TimePoint> next = m_pausedUntil;
    const auto consider = [&next](TimePoint at) {
        if (!next || at < *next) {
            next = at;
        }
    };
    if (m_fullQueuePause) {
        consider(m_fullQueuePause->since + m_limits.acceptPause);
    }
    // A user whose queue is still full may start a pause again once its interval is over.
    for (const auto& [uid, at] : m_lastPauseOf) {
        if (waitingOf(uid) >= m_limits.maxWaitingPerUser) {
            consider(at + m_limits.pauseInterval);
        }
    }
    return next;
}

void Admission::clear() {
    m_sessionCount = 0;
    m_sessionsPerUser.clear();
    m_waitingByUser.clear();
    m_waitingCount = 0;
    m_fullQueuePause.reset();
}

} // namespace platform::ipc
