// The lines a listener writes: its own at once, and those a peer's doing causes within that peer's budget
// (PeerLogBudget), the rest counted into one summary line per user per interval. From any thread, and from
// invocations that outlive the listener: shared with them, and closed when the listener ends.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/listener_limits.h"
#include "platform/ipc/peer_log_budget.h"
#include "platform/runtime/monotonic_clock.h"
#include "platform/runtime/system_log.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::ipc {

class ListenerLog {
public:
    // Where the lines go, one call per line, possibly from several threads. Null: platform::log().
    using Sink = platform::LogFunction;

    ListenerLog(const std::string& serviceName, Sink sink, const ListenerLimits& limits,
                std::shared_ptr<const ClockSource> clock);

    // A line of the listener's own: not caused by one peer, so not budgeted. A limit reached is a warning, a
    // failure of the listener itself an error.
    void line(LogPriority priority, const std::string& text);
    // A line about what `uid` did (a warning, unless the service failed it): written while the user's budget
    // lasts, else counted.
    void peerLine(uid_t uid, const std::string& text, LogPriority priority = LogPriority::Warning);
    // A connection closed unserved: only counted.
    void countRefusal(uid_t uid, pid_t pid, const std::string& reason);
    // The summaries that have fallen due, or all of them when `everything` (at the end of the listener), as
    // warnings.
    void writeSummaries(bool everything);
    [[nodiscard]] std::optional<MonotonicClock::TimePoint> nextSummaryDue();
    // The listener has ended: the sink is not called again (it may belong to what the listener served), so
    // lines from invocations answered later are dropped.
    void close();

    // An error's text for a line: the connection layer's own errors quote peer text where they carry it;
    // those of the layers below (property lists, archives) are quoted here as a whole.
    [[nodiscard]] static std::string errorText(const Error& error);
    // Longest quote of a text that may carry what a peer sent, in one line.
    static constexpr std::size_t kQuotedTextMax = 400;

private:
    const std::string m_prefix;
    const Sink m_sink;
    const std::shared_ptr<const ClockSource> m_clock;
    std::mutex m_budgetMutex;
    PeerLogBudget m_budget; // guarded by m_budgetMutex
    std::mutex m_outputMutex;
    bool m_closed = false; // guarded by m_outputMutex
};

} // namespace platform::ipc
