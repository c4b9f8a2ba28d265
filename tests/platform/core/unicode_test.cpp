// The one UTF-8/UTF-16 module: the word-at-a-time ASCII check, and the conversions values, property lists and
// archives make, which must agree with each other on every code point range and reject every unpaired
// surrogate.
#include "platform/core/unicode.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform::unicode {
namespace {

// The ASCII check reads whole words, so a high byte must be found wherever it sits, in texts shorter than a
// word, at a word's edge, and in the overlapping last word.

TEST(UnicodeTest, FindsAHighByteAtEveryPositionOfEveryLength) {
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string text(length, 'a');
        EXPECT_TRUE(isAscii(text)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (const char high : {'\x80', '\xC3', '\xFF'}) {
                text[at] = high;
                EXPECT_FALSE(isAscii(text)) << "length " << length << ", high byte at " << at;
            }
            text[at] = '\x7F';
            EXPECT_TRUE(isAscii(text)) << "length " << length << ", 0x7F at " << at;
            text[at] = 'a';
        }
    }
}

TEST(UnicodeTest, LooksOnlyInsideTheView) {
    // ASCII of every length between high bytes: the words read must never reach past either end.
    for (std::size_t length = 0; length <= 24; ++length) {
        const std::string bytes = std::string(8, '\xFF') + std::string(length, 'a') + std::string(8, '\xFF');
        EXPECT_TRUE(isAscii(std::string_view(bytes).substr(8, length))) << length;
    }
}

std::vector<std::byte> utf16Be(std::u16string_view units) {
    std::vector<std::byte> bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::byte>(unit >> 8));
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
    }
    return bytes;
}

// One sample from each UTF-8 length and each edge of the ranges, in every form the module converts between.
TEST(UnicodeTest, ConvertsEveryRangeTheSameWayInEveryDirection) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {std::string("a\0\x7F", 3), std::u16string(u"a\0\x7F", 3)},
        {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
        {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", u"\u0800\uD7FF\uE000\uFFFF"},
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"x\xF0\x9F\x8E\x89y\xF4\x8F\xBF\xBF", u"x\U0001F389y\U0010FFFF"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(isValidUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16Length(c.utf8), c.utf16.size()) << c.utf8;
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;

        std::vector<std::byte> big;
        EXPECT_EQ(appendUtf8AsUtf16Be(c.utf8, big), c.utf16.size()) << c.utf8;
        EXPECT_EQ(big, utf16Be(c.utf16)) << c.utf8;
        std::vector<char> back;
        ASSERT_TRUE(appendUtf16BeAsUtf8(big.data(), c.utf16.size(), back)) << c.utf8;
        EXPECT_EQ(std::string(back.begin(), back.end()), c.utf8);

        std::size_t index = 0;
        std::u32string codePoints;
        while (index < c.utf8.size()) {
            codePoints.push_back(nextCodePoint(c.utf8, index));
        }
        std::string again;
        for (const char32_t codePoint : codePoints) {
            appendUtf8(again, codePoint);
        }
        EXPECT_EQ(again, c.utf8);
    }
}

TEST(UnicodeTest, RejectsEveryUnpairedSurrogate) {
    const std::u16string cases[] = {
        std::u16string(1, char16_t{0xD800}),                // a high one at the end
        std::u16string(1, char16_t{0xDFFF}),                // a low one alone
        std::u16string{char16_t{0xDBFF}, u'a'},             // a high one before a non-surrogate
        std::u16string{char16_t{0xD83C}, char16_t{0xD83C}}, // two high ones
        std::u16string{u'a', char16_t{0xDC00}},             // a low one after a non-surrogate
        std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, // the pair reversed
    };
    for (const std::u16string& units : cases) {
        EXPECT_FALSE(utf16ToUtf8(units).has_value()) << static_cast<unsigned>(units[0]);
        const auto big = utf16Be(units);
        std::vector<char> out;
        EXPECT_FALSE(appendUtf16BeAsUtf8(big.data(), units.size(), out)) << static_cast<unsigned>(units[0]);
    }
}

TEST(UnicodeTest, RejectsMalformedUtf8) {
    const std::string cases[] = {"\x80",
                                 "\xC3",
                                 "\xC0\xAF",
                                 "\xE0\x80\xAF",
                                 "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80",
                                 "\xF8\x88\x80\x80\x80",
                                 "\xE2\x82x"};
    for (const std::string& text : cases) {
        EXPECT_FALSE(isValidUtf8(text)) << text;
        EXPECT_FALSE(isValidUtf8(std::string(20, 'a') + text)) << text; // after a word-checked ASCII run
    }
}

// The writers size their output from utf16Length before converting: the two must agree, and neither may read
// past the text, even where a caller breaks the promise of valid UTF-8.
TEST(UnicodeTest, LengthAndConversionAgreeEvenOnBrokenText) {
    for (const std::string text : {"\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x8E", "a\xF0", "\xBF\xBF\xBF"}) {
        std::vector<std::byte> out;
        const std::size_t units = appendUtf8AsUtf16Be(text, out);
        EXPECT_EQ(units, utf16Length(text)) << text;
        EXPECT_EQ(out.size(), 2 * units) << text;
    }
}

} // namespace
} // namespace platform::unicode
