// Data: an immutable byte string (NSData in archives).
#include "platform/values/data.h"

#include <functional>
#include <string_view>

namespace platform {

bool Data::isEqual(const Object& other) const {
    const auto* data = dynamic_cast<const Data*>(&other);
    return data != nullptr && *data == *this;
}

std::size_t Data::hash() const {
    const std::string_view view(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
    return std::hash<std::string_view>{}(view);
}

} // namespace platform
