// A clock that moves only when a test says so, for the parts that take their time from a MonotonicClock.
#pragma once

#include "platform/runtime/monotonic_clock.h"

#include <atomic>
#include <chrono>

namespace test_support {

class ManualClock final : public platform::MonotonicClock {
public:
    // Starts far from the steady clock's epoch, so that a time computed before "now" is still valid.
    ManualClock() : m_now(TimePoint{} + std::chrono::hours{24}) {}

    [[nodiscard]] TimePoint now() const override { return m_now.load(); }
    void advance(std::chrono::nanoseconds by) { m_now.store(m_now.load() + by); }

private:
    std::atomic<TimePoint> m_now;
};

} // namespace test_support
