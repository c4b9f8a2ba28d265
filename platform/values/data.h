// Data: an immutable byte string (NSData in archives).
#pragma once

#include "platform/core/object.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// A byte string. Copyable, compared by value. Never fails.
class Data final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSData";

    Data() = default;
    explicit Data(std::vector<std::byte> bytes) noexcept : m_bytes(std::move(bytes)) {}
    explicit Data(std::span<const std::byte> bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return m_bytes; }
    [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_bytes.empty(); }

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override;

    friend bool operator==(const Data& a, const Data& b) noexcept { return a.m_bytes == b.m_bytes; }

private:
    std::vector<std::byte> m_bytes;
};

} // namespace platform
