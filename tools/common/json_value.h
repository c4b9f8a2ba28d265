// JsonValue and parseJson: the tool's JSON input, read within limits into a small ordered document.
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools::json {

// One JSON value. Objects keep their members in input order; numbers keep the text they were written with,
// so a real is converted once, to the precision its use asks for (a 32-bit float straight from the decimal).
struct JsonValue {
    enum class Type { Null, Boolean, Integer, Real, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    // Integer: the value in two's complement, and whether it is below zero. Any JSON integer from -2^63 to
    // 2^64-1 is an Integer; integers beyond that range are Reals, as their text is all that can be kept.
    std::uint64_t integerBits = 0;
    bool negative = false;
    // Real: the number's text as written. String: the text (valid UTF-8).
    std::string text;
    // Array: the elements. Object: the members' values, their names at the same positions in `names`.
    std::vector<JsonValue> elements;
    std::vector<std::string> names;

    // The member named `name`, or nullptr.
    [[nodiscard]] const JsonValue* member(std::string_view name) const;
    // Whether this is an Integer in the signed 64-bit range.
    [[nodiscard]] bool isSignedInteger() const;
    // The number's text for an Integer or a Real (an Integer is formatted).
    [[nodiscard]] std::string numberText() const;
};

struct JsonLimits {
    // Deepest nesting of arrays and objects, the outermost counting as 1.
    std::size_t maxDepth = 2048;
    // Most values (scalars, arrays and objects) in the text. Each costs the tree about a hundred bytes, so
    // this bounds the memory a text of tiny values ("[0,0,0,...") can claim; the dump of a 100,000-entry app
    // catalog stays below it.
    std::uint64_t maxValues = 16'000'000;
    // Longest text read.
    std::uint64_t maxBytes = 512ull << 20;
};

// Parses one JSON text (RFC 8259: UTF-8, no comments, nothing but white space after the value). Never
// throws. Fails with "json.syntax" (the position and what was expected, never the offending text, which may
// hold a secret), "json.depth" / "json.limit" (nesting or values beyond the limits) or "json.duplicate-key"
// (a name twice in one object, which JSON readers resolve in different ways).
[[nodiscard]] platform::Expected<JsonValue> parseJson(std::string_view text, const JsonLimits& limits = {});

} // namespace tools::json
