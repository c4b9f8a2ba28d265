// Array: an immutable ordered list of objects (NSArray in archives).
#include "platform/values/array.h"

#include <cassert>

namespace platform {

bool objectsEqual(const Ref<Object>& a, const Ref<Object>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a.get() == b.get() || a->isEqual(*b);
}

Array::Array(std::vector<Ref<Object>> objects) noexcept : m_objects(std::move(objects)) {
    for ([[maybe_unused]] const auto& object : m_objects) {
        assert(object && "an Array element is an object; use Null for nothing");
    }
}

Ref<Object> Array::objectAtIndex(std::size_t index) const {
    return index < m_objects.size() ? m_objects[index] : Ref<Object>();
}

bool Array::isEqual(const Object& other) const {
    const auto* array = dynamic_cast<const Array*>(&other);
    if (array == nullptr || array->m_objects.size() != m_objects.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_objects.size(); ++i) {
        if (!objectsEqual(m_objects[i], array->m_objects[i])) {
            return false;
        }
    }
    return true;
}

} // namespace platform
