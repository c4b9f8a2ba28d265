// The time that limits, pauses and deadlines are measured in, behind an interface: the parts that keep them
// are given a clock, so a test can set the time instead of sleeping for it.
#pragma once

#include <chrono>

namespace platform {

class MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    MonotonicClock() = default;
    MonotonicClock(const MonotonicClock&) = delete;
    MonotonicClock& operator=(const MonotonicClock&) = delete;
    MonotonicClock(MonotonicClock&&) = delete;
    MonotonicClock& operator=(MonotonicClock&&) = delete;
    virtual ~MonotonicClock() = default;

    [[nodiscard]] virtual TimePoint now() const = 0;

    // std::chrono::steady_clock; lives as long as the process.
    [[nodiscard]] static const MonotonicClock& steady();
};

namespace detail {
class SteadyClock final : public MonotonicClock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
};
} // namespace detail

inline const MonotonicClock& MonotonicClock::steady() {
    static const detail::SteadyClock clock;
    return clock;
}

} // namespace platform
