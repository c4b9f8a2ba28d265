// Tallies kept per user for one interval each (lines, refusals, audit entries): when the first is due.
#pragma once

#include <chrono>

namespace platform::ipc {

// The earliest end of an interval among `tallies` (a map whose values have `since`), into `due`; false when
// there is none.
template <typename Tallies, typename TimePoint>
[[nodiscard]] bool earliestIntervalEnd(const Tallies& tallies, std::chrono::milliseconds interval,
                                       TimePoint& due) {
    bool any = false;
    for (const auto& [key, tally] : tallies) {
        const TimePoint end = tally.since + interval;
        if (!any || end < due) {
            due = end;
            any = true;
        }
    }
    return any;
}

} // namespace platform::ipc
