// UUID: an immutable 128-bit universally unique identifier (NSUUID in archives).
#pragma once

#include "platform/core/object.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Sixteen bytes, in the order the archive's NS.uuidbytes holds them. Copyable, compared by value.
class UUID final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSUUID";
    using Bytes = std::array<std::byte, 16>;

    explicit UUID(const Bytes& bytes) noexcept : m_bytes(bytes) {}

    [[nodiscard]] const Bytes& bytes() const noexcept { return m_bytes; }
    // The canonical upper-case text form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    [[nodiscard]] std::string uuidString() const;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override;

    friend bool operator==(const UUID& a, const UUID& b) noexcept { return a.m_bytes == b.m_bytes; }

private:
    Bytes m_bytes;
};

} // namespace platform
