// Admission: the caps on sessions and waiting connections, per user and in all, and the pauses of accepting.
#include "platform/ipc/admission.h"

#include <algorithm>

namespace platform::ipc {

Admission::Admission(const ListenerLimits& limits, std::optional<PeerPolicy> peerPolicy,
                     std::vector<CallerRule> rules, uid_t serviceUid)
    : m_limits(limits), m_peerPolicy(std::move(peerPolicy)), m_rules(std::move(rules)),
      m_serviceUid(serviceUid) {}

bool Admission::allows(const CallerIdentity& caller) const {
    if (m_peerPolicy && !m_peerPolicy->allows(caller.credentials())) {
        return false;
    }
    return std::ranges::any_of(
        m_rules, [&](CallerRule rule) { return callerRuleAdmits(rule, caller.uid(), m_serviceUid); });
}

std::size_t Admission::sessionsOf(uid_t uid) const {
    const auto found = m_sessionsPerUser.find(uid);
    return found == m_sessionsPerUser.end() ? 0 : found->second;
}

bool Admission::hasSlotFor(uid_t uid) const {
    return m_sessionCount < m_limits.maxSessions && sessionsOf(uid) < m_limits.maxSessionsPerUser;
}

Admission::Decision Admission::decide(const CallerIdentity& caller) const {
    const uid_t uid = caller.uid();
    if (!allows(caller)) {
        return {Verdict::Refuse, "not allowed"};
    }
    const auto waiting = m_waitingByUser.find(uid);
    if (waiting == m_waitingByUser.end() && hasSlotFor(uid)) {
        return {Verdict::Serve, {}};
    }
    if ((waiting == m_waitingByUser.end() ? 0 : waiting->second.size()) >= m_limits.maxWaitingPerUser) {
        return {Verdict::Refuse, "over the limit of connections per user"};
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

void Admission::wait(WaitingConnection connection) {
    const uid_t uid = connection.caller.uid();
    m_waitingByUser[uid].push_back(std::move(connection));
    ++m_waitingCount;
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

std::size_t Admission::waitingHeadroom() const {
    std::size_t fullest = 0;
    for (const auto& [uid, waiting] : m_waitingByUser) {
        fullest = std::max(fullest, waiting.size());
    }
    return fullest >= m_limits.maxWaitingPerUser ? 0 : m_limits.maxWaitingPerUser - fullest;
}

bool Admission::acceptsNow(TimePoint now) {
    if (m_pausedUntil || m_waitingCount >= m_limits.maxWaiting) {
        return false;
    }
    if (waitingHeadroom() > 0) {
        m_waitingFullSince.reset();
        return true;
    }
    if (!m_waitingFullSince) {
        m_waitingFullSince = now;
    }
    return now - *m_waitingFullSince >= m_limits.acceptPause;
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
    if (m_waitingFullSince) {
        const TimePoint full = *m_waitingFullSince + m_limits.acceptPause;
        if (!next || full < *next) {
            next = full;
        }
    }
    return next;
}

void Admission::clear() {
    m_sessionCount = 0;
    m_sessionsPerUser.clear();
    m_waitingByUser.clear();
    m_waitingCount = 0;
}

} // namespace platform::ipc
