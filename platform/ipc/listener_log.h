// The lines a listener writes: its own at once, and those a peer's doing causes within that peer's budget
// (PeerLogBudget), the rest counted into one summary line per user per interval. From any thread.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/listener_limits.h"
#include "platform/ipc/peer_log_budget.h"
#include "platform/runtime/monotonic_clock.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::ipc {

class ListenerLog {
public:
    // Where the lines go, one call per line, possibly from several threads. Null: platform::log().
    using Sink = std::function<void(std::string_view)>;

    ListenerLog(const std::string& serviceName, Sink sink, const ListenerLimits& limits,
                const MonotonicClock& clock);

    // A line of the listener's own: not caused by one peer, so not budgeted.
    void line(const std::string& text);
    // A line about what `uid` did: written while the user's budget lasts, else counted.
    void peerLine(uid_t uid, const std::string& text);
    // A connection closed unserved: only counted.
    void countRefusal(uid_t uid, pid_t pid, const std::string& reason);
    // The summaries that have fallen due, or all of them when `everything` (at the end of the listener).
    void writeSummaries(bool everything);
    [[nodiscard]] std::optional<MonotonicClock::TimePoint> nextSummaryDue();

    // An error's text for a line: the connection layer's own errors quote peer text where they carry it;
    // those of the layers below (property lists, archives) are quoted here as a whole.
    [[nodiscard]] static std::string errorText(const Error& error);
    // Longest quote of a text that may carry what a peer sent, in one line.
    static constexpr std::size_t kQuotedTextMax = 400;

private:
    const std::string m_prefix;
    const Sink m_sink;
    const MonotonicClock& m_clock;
    std::mutex m_budgetMutex;
    PeerLogBudget m_budget; // guarded by m_budgetMutex
    std::mutex m_outputMutex;
};

} // namespace platform::ipc
