// The listener's lines on their own, with a clock the test sets: a peer's lines within its budget, the rest
// and the refusals counted into one summary once the interval is over, nothing after the log is closed.
#include "platform/ipc/listener_log.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform::ipc;
using namespace std::chrono_literals;

struct Recorded {
    std::shared_ptr<test_support::ManualClock> clock = std::make_shared<test_support::ManualClock>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<platform::LogPriority>> priorities =
        std::make_shared<std::vector<platform::LogPriority>>();

    ListenerLog make(std::size_t linesPerUser) {
        ListenerLimits limits;
        limits.logInterval = 60s;
        limits.maxLinesPerUser = linesPerUser;
        return ListenerLog(
            "com.example.log",
            [lines = lines, priorities = priorities](platform::LogPriority priority, std::string_view line) {
                lines->emplace_back(line);
                priorities->push_back(priority);
            },
            limits, std::make_shared<const platform::ClockSource>(clock));
    }
};

TEST(ListenerLog, APeersLinesPastItsBudgetAreCountedIntoOneSummaryAtTheIntervalsEnd) {
    Recorded recorded;
    ListenerLog log = recorded.make(2);
    for (int i = 0; i < 5; ++i) {
        log.peerLine(1000, "about 1000");
    }
    log.peerLine(2000, "about 2000"); // another user's budget is its own
    log.countRefusal(1000, 42, "not allowed");
    log.line(platform::LogPriority::Error, "the listener's own"); // not a peer's: never budgeted
    EXPECT_EQ(*recorded.lines,
              (std::vector<std::string>{"XPC listener com.example.log: about 1000",
                                        "XPC listener com.example.log: about 1000",
                                        "XPC listener com.example.log: about 2000",
                                        "XPC listener com.example.log: the listener's own"}));
    using platform::LogPriority;
    EXPECT_EQ(*recorded.priorities, (std::vector<LogPriority>{LogPriority::Warning, LogPriority::Warning,
                                                              LogPriority::Warning, LogPriority::Error}));
    EXPECT_EQ(log.nextSummaryDue(), recorded.clock->now() + 60s);

    recorded.clock->advance(59s);
    log.writeSummaries(false);
    EXPECT_EQ(recorded.lines->size(), 4U) << "the interval is not over";
    recorded.clock->advance(1s);
    log.writeSummaries(false);
    ASSERT_EQ(recorded.lines->size(), 5U);
    EXPECT_EQ(recorded.lines->back(),
              "XPC listener com.example.log: refused 1 connection of uid 1000 (last pid 42) "
              "in 60 s: 1 not allowed; left out 3 more lines about requests of uid 1000 "
              "in 60 s");
    log.peerLine(1000, "about 1000 again");
    EXPECT_EQ(recorded.lines->back(), "XPC listener com.example.log: about 1000 again") << "a new interval";
}

TEST(ListenerLog, NothingReachesTheSinkOnceClosed) {
    Recorded recorded;
    ListenerLog log = recorded.make(2);
    log.close();
    log.line(platform::LogPriority::Notice, "late");
    log.peerLine(1000, "late about 1000");
    log.countRefusal(1000, 1, "not allowed");
    log.writeSummaries(true);
    EXPECT_TRUE(recorded.lines->empty());
}

TEST(ListenerLog, ErrorTextsQuotePeerTextTheLayerDoesNotQuoteItself) {
    const platform::Error own{"ipc.frame.magic", "bad magic"};
    EXPECT_EQ(ListenerLog::errorText(own), "ipc.frame.magic: bad magic");
    const platform::Error below{"bplist.offset", "line\nfeed"};
    EXPECT_EQ(ListenerLog::errorText(below).find('\n'), std::string::npos);
}

} // namespace
