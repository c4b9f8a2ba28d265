// Set: an immutable collection of distinct objects (NSSet in archives).
#pragma once

#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// Distinct objects (by isEqual), kept in the order first given so that archives are deterministic; a repeated
// object is dropped. Copyable; == compares membership regardless of order. Empty Refs are a programming error
// (asserted).
class Set final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSSet";

    Set() = default;
    explicit Set(std::vector<Ref<Object>> objects);

    [[nodiscard]] std::size_t count() const noexcept { return m_objects.size(); }
    [[nodiscard]] bool containsObject(const Object& object) const;
    [[nodiscard]] std::span<const Ref<Object>> objects() const noexcept { return m_objects; }
    [[nodiscard]] auto begin() const noexcept { return m_objects.begin(); }
    [[nodiscard]] auto end() const noexcept { return m_objects.end(); }

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override { return m_objects.size(); }

    friend bool operator==(const Set& a, const Set& b) { return a.isEqual(b); }

private:
    std::vector<Ref<Object>> m_objects;
};

} // namespace platform
