// Date: an immutable point in time, seconds since 2001-01-01T00:00:00Z (NSDate in archives).
#pragma once

#include "platform/core/object.h"

#include <cstddef>
#include <string_view>

namespace platform {

// A point in time as Foundation keeps it: a double counting seconds from the reference date
// 2001-01-01T00:00:00Z; negative values lie before it. Copyable, compared by value. Never fails.
class Date final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSDate";
    // Seconds from 1970-01-01T00:00:00Z to the reference date.
    static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

    constexpr explicit Date(double secondsSinceReferenceDate = 0.0) noexcept
        : m_secondsSinceReferenceDate(secondsSinceReferenceDate) {}
    [[nodiscard]] static Date fromTimeIntervalSince1970(double seconds) noexcept {
        return Date(seconds - timeIntervalBetween1970AndReferenceDate);
    }

    [[nodiscard]] double timeIntervalSinceReferenceDate() const noexcept {
        return m_secondsSinceReferenceDate;
    }
    [[nodiscard]] double timeIntervalSince1970() const noexcept {
        return m_secondsSinceReferenceDate + timeIntervalBetween1970AndReferenceDate;
    }

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override;

    friend bool operator==(const Date& a, const Date& b) noexcept {
        return a.m_secondsSinceReferenceDate == b.m_secondsSinceReferenceDate;
    }

private:
    double m_secondsSinceReferenceDate;
};

} // namespace platform
