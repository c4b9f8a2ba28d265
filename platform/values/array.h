// Array: an immutable ordered list of objects (NSArray in archives).
#pragma once

#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// An ordered list of objects held by shared reference. Copyable; == and isEqual compare the elements with
// isEqual, in order. An element is never "no object": use Null for that. Building an Array with an empty Ref
// is a programming error (asserted); the archiver refuses such an array with an error.
class Array final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSArray";

    Array() = default;
    explicit Array(std::vector<Ref<Object>> objects) noexcept;

    [[nodiscard]] std::size_t count() const noexcept { return m_objects.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_objects.empty(); }
    // The element at `index`, or no object when `index` is past the end.
    [[nodiscard]] Ref<Object> objectAtIndex(std::size_t index) const;
    [[nodiscard]] std::span<const Ref<Object>> objects() const noexcept { return m_objects; }
    [[nodiscard]] auto begin() const noexcept { return m_objects.begin(); }
    [[nodiscard]] auto end() const noexcept { return m_objects.end(); }

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override { return m_objects.size(); }

    friend bool operator==(const Array& a, const Array& b) { return a.isEqual(b); }

private:
    std::vector<Ref<Object>> m_objects;
};

// Whether two objects (either possibly absent) are equal: both absent, or both present and isEqual.
[[nodiscard]] bool objectsEqual(const Ref<Object>& a, const Ref<Object>& b);

} // namespace platform
