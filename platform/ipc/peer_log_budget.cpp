// Peer log budget: per-user tallies and their summary lines.
#include "platform/ipc/peer_log_budget.h"

#include "platform/ipc/interval_tally.h"

namespace platform::ipc {

PeerLogBudget::Tally& PeerLogBudget::tallyFor(uid_t uid, Clock::time_point now) {
    auto found = m_tallies.find(uid);
    if (found == m_tallies.end()) {
        if (m_tallies.size() >= kMaxTrackedUsers) {
            uid = kOtherUsers;
        }
        Tally fresh;
        fresh.since = now;
        found = m_tallies.try_emplace(uid, std::move(fresh)).first;
    }
    return found->second;
}

void PeerLogBudget::countRefusal(uid_t uid, pid_t pid, const std::string& reason, Clock::time_point now) {
    Tally& tally = tallyFor(uid, now);
    ++tally.refusals[reason];
    tally.lastPid = pid;
}

bool PeerLogBudget::admitLine(uid_t uid, Clock::time_point now) {
    Tally& tally = tallyFor(uid, now);
    if (tally.lines < m_linesPerUser) {
        ++tally.lines;
        return true;
    }
    ++tally.suppressed;
    return false;
}

std::string PeerLogBudget::summary(uid_t uid, const Tally& tally, Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - tally.since).count();
    std::string who = uid == kOtherUsers ? "other users" : "uid " + std::to_string(uid);
    std::string line;
    std::size_t refused = 0;
    std::string reasons;
    for (const auto& [reason, count] : tally.refusals) {
        refused += count;
        reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
    }
    if (refused != 0) {
        line = "refused " + std::to_string(refused) + " connection" + (refused == 1 ? "" : "s") + " of " +
               who + " (last pid " + std::to_string(tally.lastPid) + ") in " + std::to_string(seconds) +
               " s: " + reasons;
    }
    if (tally.suppressed != 0) {
        line += (line.empty() ? "" : "; ") + std::string("left out ") + std::to_string(tally.suppressed) +
                " more line" + (tally.suppressed == 1 ? "" : "s") + " about requests of " + who + " in " +
                std::to_string(seconds) + " s";
    }
    return line;
}

std::vector<std::string> PeerLogBudget::takeSummaries(Clock::time_point now, bool everything) {
    std::vector<std::string> lines;
    for (auto it = m_tallies.begin(); it != m_tallies.end();) {
        if (!everything && now - it->second.since < m_interval) {
            ++it;
            continue;
        }
        if (std::string line = summary(it->first, it->second, now); !line.empty()) {
            lines.push_back(std::move(line));
        }
        it = m_tallies.erase(it);
    }
    return lines;
}

bool PeerLogBudget::nextDue(Clock::time_point& due) const {
    return earliestIntervalEnd(m_tallies, m_interval, due);
}

} // namespace platform::ipc
