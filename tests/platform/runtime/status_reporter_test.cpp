// Status reporter: changed lines only, at most one per interval, none composed while nothing changes.
#include "platform/runtime/status_reporter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> sent;
    std::atomic<int> composed{0};
    std::atomic<int> value{0};

    std::function<std::string()> compose() {
        return [this] {
            ++composed;
            return "requests " + std::to_string(value.load());
        };
    }
    std::function<void(std::string_view)> send() {
        return [this](std::string_view line) {
            const std::lock_guard lock(mutex);
            sent.emplace_back(Clock::now(), std::string(line));
        };
    }
    std::vector<std::pair<Clock::time_point, std::string>> lines() {
        const std::lock_guard lock(mutex);
        return sent;
    }
};

TEST(StatusReporter, SendsAChangingLineAtMostOncePerInterval) {
    Recorder recorder;
    const auto interval = 200ms;
    const Clock::time_point start = Clock::now();
    {
        platform::StatusReporter reporter(recorder.compose(), recorder.send(), interval);
        while (Clock::now() - start < 5 * interval) {
            ++recorder.value;
            reporter.changed();
        }
    }
    const auto lines = recorder.lines();
    // One at the first change, one per interval after it, and the last change at the end.
    ASSERT_GE(lines.size(), 3U);
    EXPECT_LE(lines.size(), 7U);
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_GE(lines[i].first - lines[i - 1].first, interval - 5ms) << "line " << i;
    }
    EXPECT_EQ(lines.back().second, "requests " + std::to_string(recorder.value.load()))
        << "the last change is sent before the reporter stops";
    EXPECT_LE(recorder.composed.load(), static_cast<int>(lines.size()) + 1);
}

TEST(StatusReporter, NeitherWakesWhileIdleNorResendsAnUnchangedLine) {
    Recorder recorder;
    platform::StatusReporter reporter(recorder.compose(), recorder.send(), 50ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.composed.load(), 0) << "nothing changed, nothing composed";
    reporter.changed();
    std::this_thread::sleep_for(100ms);
    reporter.changed(); // something changed that the line does not show
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.composed.load(), 2);
    EXPECT_EQ(recorder.lines().size(), 1U);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.composed.load(), 2) << "idle again";
}

} // namespace
