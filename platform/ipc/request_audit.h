// The audit trail of a service: one journal entry per request it served, refused or failed, with who asked,
// under which rule and how long the handler took; never an argument's value. Entries about one user past a
// budget per interval are counted into one summary entry instead, so that a flood cannot drown the journal.
#pragma once

#include "platform/ipc/caller_facts.h"
#include "platform/runtime/journal_entry.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::ipc {

enum class RequestOutcome : std::uint8_t {
    Served,  // the handler ran
    Refused, // the caller's rule did not admit it
    Failed,  // the request could not be served: unknown operation, wrong kinds, a decoding failure
};

// The stable MESSAGE_ID of each outcome's entries (`journalctl MESSAGE_ID=...`), and of the summaries.
inline constexpr std::string_view kAuditServedId = "ff377beb2ed443f8b569f4c50af889e5";
inline constexpr std::string_view kAuditRefusedId = "6addf94560ba4f4981c5231db1756efa";
inline constexpr std::string_view kAuditFailedId = "79aa87d4b4ab4f488bd8ce68e38b0133";
inline constexpr std::string_view kAuditSuppressedId = "67be9edcbb9947aaa0a1f10d3212b5fe";

[[nodiscard]] std::string_view auditMessageId(RequestOutcome outcome);

struct AuditedRequest {
    RequestOutcome outcome = RequestOutcome::Served;
    std::string_view service{};   // the service's name
    std::string_view operation{}; // the selector as sent (peer text for an unknown one)
    const CallerFacts* caller = nullptr;
    std::string_view rule{};   // the rule that decided, if one did
    std::string_view reason{}; // the error code of a refusal or failure
    std::chrono::microseconds handlerTime{0};
    std::uint64_t requestId = 0;
};

// The entry: MESSAGE, MESSAGE_ID, PRIORITY, SYSLOG_IDENTIFIER and the fields AUDIT_SERVICE, AUDIT_OPERATION,
// AUDIT_OUTCOME, AUDIT_CALLER_UID, AUDIT_CALLER_GID, AUDIT_CALLER_PID, AUDIT_CALLER_UNIT and
// AUDIT_CALLER_COMM (when read), AUDIT_RULE, AUDIT_REASON, AUDIT_HANDLER_USEC (served), AUDIT_REQUEST_ID.
// Peer text (an unknown selector, a command name) goes as a field's value, never as a name, and is cut to
// kMaxAuditTextBytes.
[[nodiscard]] JournalEntry makeAuditEntry(const AuditedRequest& request);

inline constexpr std::size_t kMaxAuditTextBytes = 256;

class RequestAudit {
public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(const JournalEntry&)>;

    // At most `entriesPerUser` entries about one user's requests per `interval`; the rest are counted.
    RequestAudit(Writer write, std::chrono::milliseconds interval, std::size_t entriesPerUser);

    // From any thread.
    void record(const AuditedRequest& request, Clock::time_point now);
    // Writes the summary of every user whose interval has ended with entries left out, or of all users.
    void writeSummaries(Clock::time_point now, bool everything);
    // When the next summary falls due, if one is pending.
    [[nodiscard]] bool nextDue(Clock::time_point& due) const;

private:
    struct Tally {
        Clock::time_point since;
        std::size_t written = 0;
        std::size_t leftOut[3] = {0, 0, 0}; // by outcome
    };

    [[nodiscard]] static JournalEntry summary(uid_t uid, const Tally& tally, std::string_view service,
                                              Clock::time_point now);

    static constexpr std::size_t kMaxTrackedUsers = 1024;
    static constexpr uid_t kOtherUsers = static_cast<uid_t>(-1);

    Writer m_write;
    std::chrono::milliseconds m_interval;
    std::size_t m_entriesPerUser;
    mutable std::mutex m_mutex;
    std::map<uid_t, Tally> m_tallies; // guarded by m_mutex
    std::string m_service;            // guarded by m_mutex: from the last entry, for the summaries
};

} // namespace platform::ipc
