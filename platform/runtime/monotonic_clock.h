// The time that limits, pauses and deadlines are measured in, behind an interface: the parts that keep them
// are given a clock, so a test can set the time instead of sleeping for it.
#pragma once

#include <chrono>
#include <memory>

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

// A clock as its readers hold it: a clock given (a test's), or, by default, the steady clock read directly.
// The default makes no call through the interface, so reading the time needs nothing else of the process:
// a sanitizer's check of such a call may itself need a free file descriptor, and the listener reads the time
// while a hostile peer has taken all of them.
class ClockSource {
public:
    using TimePoint = MonotonicClock::TimePoint;

    ClockSource() = default;
    explicit ClockSource(std::shared_ptr<const MonotonicClock> given) : m_given(std::move(given)) {}

    [[nodiscard]] TimePoint now() const {
        return m_given ? m_given->now() : std::chrono::steady_clock::now();
    }

private:
    std::shared_ptr<const MonotonicClock> m_given;
};

} // namespace platform
