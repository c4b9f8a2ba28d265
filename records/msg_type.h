// MsgType: the enumeration of 35 message types, stored and exchanged as the plain integers 1 to 35.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace agent {

// A value of the enumeration. Its storage is the signed 64-bit raw value; two values are equal exactly when
// their raw values are, and hash as the raw value does. Immutable.
class MsgType {
public:
    // The 35 cases; the definitions give them no names beyond their raw values.
    enum class Case : std::int64_t {
        Type1 = 1,
        Type2,
        Type3,
        Type4,
        Type5,
        Type6,
        Type7,
        Type8,
        Type9,
        Type10,
        Type11,
        Type12,
        Type13,
        Type14,
        Type15,
        Type16,
        Type17,
        Type18,
        Type19,
        Type20,
        Type21,
        Type22,
        Type23,
        Type24,
        Type25,
        Type26,
        Type27,
        Type28,
        Type29,
        Type30,
        Type31,
        Type32,
        Type33,
        Type34,
        Type35,
    };
    static constexpr std::int64_t minimumRawValue = 1;
    static constexpr std::int64_t maximumRawValue = 35;

    constexpr MsgType(Case value) noexcept : m_rawValue(static_cast<std::int64_t>(value)) {} // NOLINT

    // init(rawValue:): the case with raw value `rawValue` when it is 1 to 35; nothing for any other integer
    // (0 and negative values included). Never fails otherwise.
    [[nodiscard]] static constexpr std::optional<MsgType> fromRawValue(std::int64_t rawValue) noexcept {
        if (rawValue < minimumRawValue || rawValue > maximumRawValue) {
            return std::nullopt;
        }
        return MsgType(static_cast<Case>(rawValue));
    }

    [[nodiscard]] constexpr std::int64_t rawValue() const noexcept { return m_rawValue; }
    [[nodiscard]] constexpr Case value() const noexcept { return static_cast<Case>(m_rawValue); }

    // Every case, in raw-value order.
    [[nodiscard]] static constexpr std::array<MsgType, 35> allCases() noexcept {
        return makeAllCases(std::make_index_sequence<35>());
    }

    friend constexpr bool operator==(MsgType a, MsgType b) noexcept { return a.m_rawValue == b.m_rawValue; }

private:
    template <std::size_t... Index>
    static constexpr std::array<MsgType, 35>
    makeAllCases(std::index_sequence<Index...> /*indices*/) noexcept {
        return {MsgType(static_cast<Case>(static_cast<std::int64_t>(Index) + minimumRawValue))...};
    }

    std::int64_t m_rawValue;
};

} // namespace agent

template <> struct std::hash<agent::MsgType> {
    std::size_t operator()(agent::MsgType type) const noexcept {
        return std::hash<std::int64_t>{}(type.rawValue());
    }
};
