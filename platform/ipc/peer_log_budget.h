// Keeps what peers can make a listener log to a bounded number of lines: refusals are only counted, and lines
// about each user's requests past a budget per interval are counted too; both are written as one summary line
// per user per interval.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

class PeerLogBudget {
public:
    using Clock = std::chrono::steady_clock;

    PeerLogBudget(std::chrono::milliseconds interval, std::size_t linesPerUser)
        : m_interval(interval), m_linesPerUser(linesPerUser) {}

    // A connection of `uid` closed unserved, for `reason` ("not allowed", "too many connections", ...).
    void countRefusal(uid_t uid, pid_t pid, const std::string& reason, Clock::time_point now);

    // Whether a line about one of `uid`'s requests may be written now; if not, it is counted instead.
    [[nodiscard]] bool admitLine(uid_t uid, Clock::time_point now);

    // The summary lines of every user whose interval has ended, or of all users when `everything` (at the
    // end of the listener). Each user's count starts again afterwards.
    [[nodiscard]] std::vector<std::string> takeSummaries(Clock::time_point now, bool everything);

    // When the next summary falls due, if any is pending.
    [[nodiscard]] bool nextDue(Clock::time_point& due) const;

private:
    struct Tally {
        Clock::time_point since;
        std::size_t lines = 0;
        std::size_t suppressed = 0;
        std::map<std::string, std::size_t> refusals;
        pid_t lastPid = 0;
    };

    // The user's tally; users past a bound share one, so the map itself stays bounded.
    Tally& tallyFor(uid_t uid, Clock::time_point now);
    [[nodiscard]] static std::string summary(uid_t uid, const Tally& tally, Clock::time_point now);

    static constexpr std::size_t kMaxTrackedUsers = 1024;
    static constexpr uid_t kOtherUsers = static_cast<uid_t>(-1);

    std::chrono::milliseconds m_interval;
    std::size_t m_linesPerUser;
    std::map<uid_t, Tally> m_tallies;
};

} // namespace platform::ipc
