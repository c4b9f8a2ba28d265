// UUID: an immutable 128-bit universally unique identifier (NSUUID in archives).
#include "platform/values/uuid.h"

#include <functional>

namespace platform {

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        const auto byte = static_cast<unsigned>(m_bytes[i]);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

bool UUID::isEqual(const Object& other) const {
    const auto* uuid = dynamic_cast<const UUID*>(&other);
    return uuid != nullptr && *uuid == *this;
}

std::size_t UUID::hash() const {
    const std::string_view view(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
    return std::hash<std::string_view>{}(view);
}

} // namespace platform
