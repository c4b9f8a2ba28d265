// Set: an immutable collection of distinct objects (NSSet in archives).
#include "platform/values/set.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

namespace platform {

Set::Set(std::vector<Ref<Object>> objects) {
    std::unordered_multimap<std::size_t, std::size_t> indexByHash;
    m_objects.reserve(objects.size());
    for (auto& object : objects) {
        assert(object && "a Set element is an object");
        const std::size_t objectHash = object->hash();
        bool seen = false;
        const auto [first, last] = indexByHash.equal_range(objectHash);
        for (auto it = first; it != last && !seen; ++it) {
            seen = m_objects[it->second]->isEqual(*object);
        }
        if (!seen) {
            indexByHash.emplace(objectHash, m_objects.size());
            m_objects.push_back(std::move(object));
        }
    }
}

bool Set::containsObject(const Object& object) const {
    return std::ranges::any_of(m_objects, [&](const auto& member) { return member->isEqual(object); });
}

bool Set::isEqual(const Object& other) const {
    const auto* set = dynamic_cast<const Set*>(&other);
    if (set == nullptr || set->m_objects.size() != m_objects.size()) {
        return false;
    }
    return std::ranges::all_of(m_objects, [&](const auto& member) { return set->containsObject(*member); });
}

} // namespace platform
