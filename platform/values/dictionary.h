// Dictionary: an immutable map from objects to objects that keeps insertion order (NSDictionary in archives).
#pragma once

#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Keys may be any object (strings, numbers, ...) and are compared with isEqual. Entries keep the order in
// which they were given; a key given twice keeps its first position and its last value, as a dictionary
// literal does. Copyable; == compares the mappings regardless of order. Empty Refs as keys or values are a
// programming error (asserted); the archiver refuses them with an error.
class Dictionary final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSDictionary";
    using Entry = std::pair<Ref<Object>, Ref<Object>>;

    Dictionary() = default;
    explicit Dictionary(std::vector<Entry> entries);

    [[nodiscard]] std::size_t count() const noexcept { return m_entries.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_entries.empty(); }
    // The value for a key equal to `key`, or no object.
    [[nodiscard]] Ref<Object> objectForKey(const Object& key) const;
    [[nodiscard]] std::span<const Entry> entries() const noexcept { return m_entries; }
    [[nodiscard]] auto begin() const noexcept { return m_entries.begin(); }
    [[nodiscard]] auto end() const noexcept { return m_entries.end(); }

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override { return m_entries.size(); }

    friend bool operator==(const Dictionary& a, const Dictionary& b) { return a.isEqual(b); }

private:
    [[nodiscard]] const Entry* find(const Object& key) const;

    std::vector<Entry> m_entries;
    std::unordered_multimap<std::size_t, std::size_t> m_indexByHash;
};

} // namespace platform
