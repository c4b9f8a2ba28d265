// Dictionary: an immutable map from objects to objects that keeps insertion order (NSDictionary in archives).
#include "platform/values/dictionary.h"

#include "platform/values/array.h"

#include <algorithm>
#include <cassert>

namespace platform {

Dictionary::Dictionary(std::vector<Entry> entries) {
    m_entries.reserve(entries.size());
    for (auto& entry : entries) {
        assert(entry.first && entry.second && "dictionary keys and values are objects");
        const std::size_t keyHash = entry.first->hash();
        bool replaced = false;
        const auto [first, last] = m_indexByHash.equal_range(keyHash);
        for (auto it = first; it != last; ++it) {
            if (m_entries[it->second].first->isEqual(*entry.first)) {
                m_entries[it->second].second = std::move(entry.second);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            m_indexByHash.emplace(keyHash, m_entries.size());
            m_entries.push_back(std::move(entry));
        }
    }
}

const Dictionary::Entry* Dictionary::find(const Object& key) const {
    const auto [first, last] = m_indexByHash.equal_range(key.hash());
    for (auto it = first; it != last; ++it) {
        if (m_entries[it->second].first->isEqual(key)) {
            return &m_entries[it->second];
        }
    }
    return nullptr;
}

Ref<Object> Dictionary::objectForKey(const Object& key) const {
    const Entry* entry = find(key);
    return entry != nullptr ? entry->second : Ref<Object>();
}

bool Dictionary::isEqual(const Object& other) const {
    const auto* dictionary = dynamic_cast<const Dictionary*>(&other);
    if (dictionary == nullptr || dictionary->m_entries.size() != m_entries.size()) {
        return false;
    }
    return std::ranges::all_of(m_entries, [&](const auto& entry) {
        const Entry* match = dictionary->find(*entry.first);
        return match != nullptr && objectsEqual(entry.second, match->second);
    });
}

} // namespace platform
