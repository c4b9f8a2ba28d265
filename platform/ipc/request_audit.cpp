// Request audit: the entries, their budget per user and the summaries of what was left out.
#include "platform/ipc/request_audit.h"

#include "platform/ipc/interval_tally.h"
#include "platform/runtime/log_quote.h"

#include <array>
#include <vector>

namespace platform::ipc {
namespace {

constexpr std::array<std::string_view, 3> kOutcomeNames{"served", "refused", "failed"};

std::string_view outcomeName(RequestOutcome outcome) {
    return kOutcomeNames.at(static_cast<std::size_t>(outcome));
}

std::string_view cut(std::string_view text) {
    return text.substr(0, kMaxAuditTextBytes);
}

} // namespace

std::string_view auditMessageId(RequestOutcome outcome) {
    switch (outcome) {
    case RequestOutcome::Served:
        return kAuditServedId;
    case RequestOutcome::Refused:
        return kAuditRefusedId;
    case RequestOutcome::Failed:
        return kAuditFailedId;
    }
    return kAuditFailedId;
}

JournalEntry makeAuditEntry(const AuditedRequest& request) {
    static const CallerFacts kUnknown{};
    const CallerFacts& caller = request.caller != nullptr ? *request.caller : kUnknown;
    const auto& who = caller.credentials;
    std::string message = std::string(outcomeName(request.outcome)) + " " +
                          quoteForLog(cut(request.operation)) + " for uid " + std::to_string(who.uid) +
                          " (pid " + std::to_string(who.pid) +
                          (caller.unit ? ", " + quoteForLog(*caller.unit) : "") + ")";
    if (!request.rule.empty()) {
        message += " under " + quoteForLog(request.rule);
    }
    if (!request.reason.empty()) {
        message += ": " + quoteForLog(request.reason);
    }
    constexpr std::array<std::string_view, 3> kPriorities{"6", "5", "4"}; // info, notice, warning
    JournalEntry entry;
    entry.set("MESSAGE", message)
        .set("MESSAGE_ID", auditMessageId(request.outcome))
        .set("PRIORITY", kPriorities.at(static_cast<std::size_t>(request.outcome)))
        .set("SYSLOG_IDENTIFIER", program_invocation_short_name)
        .set("AUDIT_SERVICE", cut(request.service))
        .set("AUDIT_OPERATION", cut(request.operation))
        .set("AUDIT_OUTCOME", outcomeName(request.outcome))
        .set("AUDIT_CALLER_UID", std::to_string(who.uid))
        .set("AUDIT_CALLER_GID", std::to_string(who.gid))
        .set("AUDIT_CALLER_PID", std::to_string(who.pid));
    if (caller.unit) {
        entry.set("AUDIT_CALLER_UNIT", cut(*caller.unit));
    }
    if (caller.commandName) {
        entry.set("AUDIT_CALLER_COMM", cut(*caller.commandName));
    }
    if (!request.rule.empty()) {
        entry.set("AUDIT_RULE", cut(request.rule));
    }
    if (!request.reason.empty()) {
        entry.set("AUDIT_REASON", cut(request.reason));
    }
    if (request.outcome == RequestOutcome::Served) {
        entry.set("AUDIT_HANDLER_USEC", std::to_string(request.handlerTime.count()));
    }
    entry.set("AUDIT_REQUEST_ID", std::to_string(request.requestId));
    return entry;
}

RequestAudit::RequestAudit(Writer write, std::chrono::milliseconds interval, std::size_t entriesPerUser)
    : m_write(std::move(write)), m_interval(interval), m_entriesPerUser(entriesPerUser) {}

void RequestAudit::record(const AuditedRequest& request, Clock::time_point now) {
    const uid_t uid = request.caller != nullptr ? request.caller->credentials.uid : kOtherUsers;
    {
        const std::lock_guard lock(m_mutex);
        if (m_service.empty()) {
            m_service = std::string(cut(request.service));
        }
        // Users past a bound share one tally, so the map itself stays bounded.
        const uid_t key = m_tallies.contains(uid) || m_tallies.size() < kMaxTrackedUsers ? uid : kOtherUsers;
        const auto [found, fresh] = m_tallies.try_emplace(key);
        if (fresh) {
            found->second.since = now;
        }
        Tally& tally = found->second;
        if (tally.written >= m_entriesPerUser) {
            ++tally.leftOut[static_cast<std::size_t>(request.outcome)];
            return;
        }
        ++tally.written;
    }
    m_write(makeAuditEntry(request));
}

JournalEntry RequestAudit::summary(uid_t uid, const Tally& tally, std::string_view service,
                                   Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - tally.since).count();
    const std::string who = uid == kOtherUsers ? "other users" : "uid " + std::to_string(uid);
    std::string message =
        "left out entries about requests of " + who + " in " + std::to_string(seconds) + " s:";
    JournalEntry entry;
    entry.set("MESSAGE_ID", kAuditSuppressedId).set("PRIORITY", "5").set("AUDIT_SERVICE", service);
    if (uid != kOtherUsers) {
        entry.set("AUDIT_CALLER_UID", std::to_string(uid));
    }
    for (std::size_t i = 0; i < kOutcomeNames.size(); ++i) {
        message += " " + std::to_string(tally.leftOut[i]) + " " + std::string(kOutcomeNames.at(i));
    }
    entry.set("AUDIT_LEFT_OUT_SERVED", std::to_string(tally.leftOut[0]))
        .set("AUDIT_LEFT_OUT_REFUSED", std::to_string(tally.leftOut[1]))
        .set("AUDIT_LEFT_OUT_FAILED", std::to_string(tally.leftOut[2]))
        .set("MESSAGE", message);
    return entry;
}

void RequestAudit::writeSummaries(Clock::time_point now, bool everything) {
    std::vector<JournalEntry> entries;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_tallies.begin(); it != m_tallies.end();) {
            if (!everything && now - it->second.since < m_interval) {
                ++it;
                continue;
            }
            const auto& left = it->second.leftOut;
            if (left[0] + left[1] + left[2] != 0) {
                entries.push_back(summary(it->first, it->second, m_service, now));
            }
            it = m_tallies.erase(it);
        }
    }
    for (const auto& entry : entries) {
        m_write(entry);
    }
}

bool RequestAudit::nextDue(Clock::time_point& due) const {
    const std::lock_guard lock(m_mutex);
    return earliestIntervalEnd(m_tallies, m_interval, due);
}

} // namespace platform::ipc
