// Date: an immutable point in time, seconds since 2001-01-01T00:00:00Z (NSDate in archives).
#include "platform/values/date.h"

#include <functional>

namespace platform {

bool Date::isEqual(const Object& other) const {
    const auto* date = dynamic_cast<const Date*>(&other);
    return date != nullptr && *date == *this;
}

std::size_t Date::hash() const {
    // +0.0 and -0.0 are equal and must hash alike.
    return std::hash<double>{}(m_secondsSinceReferenceDate == 0.0 ? 0.0 : m_secondsSinceReferenceDate);
}

} // namespace platform
