// Listener log: the line prefix, the one sink, and the per-peer budget behind one lock.
#include "platform/ipc/listener_log.h"

#include "platform/runtime/log_quote.h"
#include "platform/runtime/system_log.h"

#include <vector>

namespace platform::ipc {

ListenerLog::ListenerLog(const std::string& serviceName, Sink sink, const ListenerLimits& limits,
                         std::shared_ptr<const ClockSource> clock)
    : m_prefix("XPC listener " + serviceName + ": "), m_sink(std::move(sink)), m_clock(std::move(clock)),
      m_budget(limits.logInterval, limits.maxLinesPerUser) {}

void ListenerLog::line(LogPriority priority, const std::string& text) {
    const std::string whole = m_prefix + text;
    const std::lock_guard lock(m_outputMutex);
    if (m_closed) {
        return;
    }
    if (m_sink) {
        m_sink(priority, whole);
    } else {
        platform::log(priority, whole);
    }
}

void ListenerLog::peerLine(uid_t uid, const std::string& text, LogPriority priority) {
    bool admitted = false;
    {
        const std::lock_guard lock(m_budgetMutex);
        admitted = m_budget.admitLine(uid, m_clock->now());
    }
    if (admitted) {
        line(priority, text);
    }
}

void ListenerLog::countRefusal(uid_t uid, pid_t pid, const std::string& reason) {
    const std::lock_guard lock(m_budgetMutex);
    m_budget.countRefusal(uid, pid, reason, m_clock->now());
}

void ListenerLog::writeSummaries(bool everything) {
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(m_budgetMutex);
        lines = m_budget.takeSummaries(m_clock->now(), everything);
    }
    for (const auto& summary : lines) {
        line(LogPriority::Warning, summary);
    }
}

std::optional<MonotonicClock::TimePoint> ListenerLog::nextSummaryDue() {
    const std::lock_guard lock(m_budgetMutex);
    MonotonicClock::TimePoint due;
    if (m_budget.nextDue(due)) {
        return due;
    }
    return std::nullopt;
}

void ListenerLog::close() {
    const std::lock_guard lock(m_outputMutex);
    m_closed = true;
}

std::string ListenerLog::errorText(const Error& error) {
    if (error.code.starts_with("ipc.")) {
        return error.code + ": " + error.message.substr(0, kQuotedTextMax * 4);
    }
    return quoteForLog(error.describe(), kQuotedTextMax);
}

} // namespace platform::ipc
