// String: an immutable text value holding valid Unicode (NSString in archives).
#pragma once

#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/unicode.h"
#include "platform/values/text_storage.h"

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// A text, always valid Unicode, kept as UTF-8. Copyable and compared by value; can also be shared through
// Ref<String> like every Object. There is no way to build one from bytes that are not valid UTF-8.
class String final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSString";

    // The empty text.
    String() = default;

    // The text held by `utf8`; fails with "string.invalid-utf8" when the bytes are not well-formed UTF-8
    // (nothing is ever replaced).
    [[nodiscard]] static Expected<String> fromUtf8(std::string_view utf8);
    // The text held by UTF-16 code units; fails with "string.invalid-utf16" on an unpaired surrogate.
    [[nodiscard]] static Expected<String> fromUtf16(std::u16string_view units);

    [[nodiscard]] std::string_view utf8() const noexcept { return m_utf8.view(); }
    [[nodiscard]] std::u16string utf16() const { return unicode::utf8ToUtf16(utf8()); }
    [[nodiscard]] bool empty() const noexcept { return utf8().empty(); }
    [[nodiscard]] bool isAscii() const noexcept { return unicode::isAscii(utf8()); }

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override;

    friend bool operator==(const String& a, const String& b) noexcept { return a.utf8() == b.utf8(); }
    friend std::strong_ordering operator<=>(const String& a, const String& b) noexcept {
        return a.utf8() <=> b.utf8();
    }

private:
    struct Validated {};
    String(Validated /*tag*/, std::string_view utf8) : m_utf8(utf8) {}

    friend String makeStringFromValidatedUtf8(std::string_view utf8);

    detail::TextStorage m_utf8;
};

// Records hold many texts: 56 bytes keeps a record of a dozen of them within the allocator's per-thread
// cache.
static_assert(sizeof(String) <= 56, "String grew past 56 bytes");

// A String of text already known to be valid UTF-8 (the literal operator, texts read from archives as ASCII
// or converted from UTF-16); nothing is checked.
[[nodiscard]] inline String makeStringFromValidatedUtf8(std::string_view utf8) {
    return String(String::Validated{}, utf8);
}

// A string literal checked for valid UTF-8 while compiling; used by the `_str` literal.
template <std::size_t N> struct Utf8Literal {
    char text[N]{};
    consteval Utf8Literal(const char (&literal)[N]) { // NOLINT(google-explicit-constructor)
        for (std::size_t i = 0; i < N; ++i) {
            text[i] = literal[i];
        }
        if (!unicode::isValidUtf8(std::string_view(text, N - 1))) {
            throw "string literal is not valid UTF-8"; // a compile-time error, never thrown at run time
        }
    }
};

namespace literals {

// `"text"_str` is a String, checked for valid UTF-8 at compile time.
template <Utf8Literal literal> [[nodiscard]] String operator""_str() {
    return makeStringFromValidatedUtf8(std::string_view(literal.text, sizeof(literal.text) - 1));
}

} // namespace literals

} // namespace platform

template <> struct std::hash<platform::String> {
    std::size_t operator()(const platform::String& text) const noexcept { return text.hash(); }
};
