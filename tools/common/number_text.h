// Text forms of real numbers in the tool's JSON: shortest exact decimals, and names for the values JSON
// numbers cannot hold.
#pragma once

#include "tools/common/json_writer.h"

#include <optional>
#include <string>
#include <string_view>

namespace tools::json {

// Writes `value` as a JSON number in the shortest form that reads back to the same double, with ".0" added
// to whole numbers (1.0, -0.0) so they still read as reals; infinities and NaN, which JSON numbers cannot
// hold, as the strings "inf", "-inf" and "nan" (a NaN with another payload as "nan(0x<16 hex digits>)").
void writeDouble(JsonWriter& out, double value);
// The same for a 32-bit float: the shortest decimal that reads back to the same float ("0.1" for 0.1f),
// "nan(0x<8 hex digits>)" for a NaN other than the default one.
void writeFloat(JsonWriter& out, float value);

// The double a JSON number's text stands for (correctly rounded). Nothing when the text is not a number or
// lies beyond the range of a double.
[[nodiscard]] std::optional<double> parseDouble(std::string_view numberText);
// The 32-bit float a JSON number's text stands for, rounded once, directly from the decimal text. Nothing
// when the text is not a number or lies beyond the range of a float.
[[nodiscard]] std::optional<float> parseFloat(std::string_view numberText);
// The value named by "inf", "-inf", "nan" or "nan(0x...)" as writeDouble / writeFloat write them; nothing
// for any other text.
[[nodiscard]] std::optional<double> parseNonFiniteDouble(std::string_view name);
[[nodiscard]] std::optional<float> parseNonFiniteFloat(std::string_view name);

} // namespace tools::json
