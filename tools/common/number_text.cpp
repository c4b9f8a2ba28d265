// Text forms of real numbers in the tool's JSON: shortest exact decimals, and names for the values JSON
// numbers cannot hold.
#include "tools/common/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tools::json {
namespace {

constexpr std::uint64_t defaultDoubleNaN = 0x7FF8000000000000ULL;
constexpr std::uint32_t defaultFloatNaN = 0x7FC00000U;

template <typename Real, typename Bits> std::string nonFiniteName(Real value, Bits defaultNaN) {
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    const auto bits = std::bit_cast<Bits>(value);
    if (bits == defaultNaN) {
        return "nan";
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "nan(0x";
    for (int shift = static_cast<int>(sizeof(Bits) * 8) - 4; shift >= 0; shift -= 4) {
        name.push_back(hex[(bits >> shift) & 0xF]);
    }
    name.push_back(')');
    return name;
}

template <typename Real, typename Bits> std::optional<Real> parseNonFinite(std::string_view name) {
    if (name == "inf") {
        return std::numeric_limits<Real>::infinity();
    }
    if (name == "-inf") {
        return -std::numeric_limits<Real>::infinity();
    }
    if (name == "nan") {
        return std::numeric_limits<Real>::quiet_NaN();
    }
    constexpr std::size_t digits = sizeof(Bits) * 2;
    if (name.size() != 7 + digits || !name.starts_with("nan(0x") || name.back() != ')') {
        return std::nullopt;
    }
    const std::string_view hexDigits = name.substr(6, digits);
    Bits bits = 0;
    const auto [end, error] =
        std::from_chars(hexDigits.data(), hexDigits.data() + hexDigits.size(), bits, 16);
    if (error != std::errc() || end != hexDigits.data() + hexDigits.size()) {
        return std::nullopt;
    }
    const Real value = std::bit_cast<Real>(bits);
    if (!std::isnan(value)) {
        return std::nullopt; // the bits of an ordinary number are written as a number, never this way
    }
    return value;
}

template <typename Real> std::optional<Real> parseNumber(std::string_view text) {
    Real value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

template <typename Real> void writeFinite(JsonWriter& out, Real value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    out.numberText(text);
}

} // namespace

void writeDouble(JsonWriter& out, double value) {
    if (std::isfinite(value)) {
        writeFinite(out, value);
    } else {
        out.string(nonFiniteName(value, defaultDoubleNaN));
    }
}

void writeFloat(JsonWriter& out, float value) {
    if (std::isfinite(value)) {
        writeFinite(out, value);
    } else {
        out.string(nonFiniteName(value, defaultFloatNaN));
    }
}

std::optional<double> parseDouble(std::string_view numberText) {
    return parseNumber<double>(numberText);
}

std::optional<float> parseFloat(std::string_view numberText) {
    return parseNumber<float>(numberText);
}

std::optional<double> parseNonFiniteDouble(std::string_view name) {
    return parseNonFinite<double, std::uint64_t>(name);
}

std::optional<float> parseNonFiniteFloat(std::string_view name) {
    return parseNonFinite<float, std::uint32_t>(name);
}

} // namespace tools::json
