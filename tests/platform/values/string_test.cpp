// Tests of String: only valid Unicode gets in, and it comes out unchanged as UTF-8 and UTF-16.
#include "platform/core/unicode.h"
#include "platform/values/string.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

using namespace platform::literals;

TEST(StringTest, RefusesMalformedUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"lone continuation byte", "\x80"},
        {"truncated two-byte sequence", "a\xC3"},
        {"truncated four-byte sequence", "\xF0\x9F\x98"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong three-byte NUL", "\xE0\x80\x80"},
        {"UTF-16 surrogate encoded as UTF-8", "\xED\xA0\x80"},
        {"code point above U+10FFFF", "\xF4\x90\x80\x80"},
        {"invalid lead byte 0xFF", "\xFF"},
        {"continuation missing in the middle", "\xE2\x82x"},
    };
    for (const auto& c : cases) {
        const auto result = String::fromUtf8(c.bytes);
        ASSERT_FALSE(result.hasValue()) << c.name;
        EXPECT_EQ(result.error().code, "string.invalid-utf8") << c.name;
    }
}

// Long ASCII runs are checked a word at a time: a bad byte must be found wherever it falls in or after a
// word, and multi-byte sequences between runs must still be read whole.
TEST(StringTest, ChecksEveryByteOfLongMostlyAsciiText) {
    const std::string ascii(40, 'a');
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        for (const std::string bad : {"\x80", "\xFF", "\xC3", "\xED\xA0\x80", "\xE2\x82x"}) {
            const std::string text = ascii.substr(0, at) + bad + ascii.substr(at);
            EXPECT_FALSE(String::fromUtf8(text).hasValue()) << "bad bytes at " << at;
        }
        for (const std::string good : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\x89"}) {
            const std::string text = ascii.substr(0, at) + good + ascii.substr(at);
            const auto checked = String::fromUtf8(text);
            ASSERT_TRUE(checked.hasValue()) << "good sequence at " << at;
            EXPECT_EQ(checked->utf8(), text);
        }
    }
    static_assert(unicode::isValidUtf8("compile-time text, long enough for a word"));
    static_assert(!unicode::isValidUtf8("compile-time text, long enough for a word\xC3"));
}

TEST(StringTest, KeepsValidTextExactly) {
    const std::string samples[] = {"",
                                   "plain",
                                   std::string("nul\0inside", 10),
                                   "h\xC3\xA9llo",
                                   "\xE2\x82\xAC 20",
                                   "\xF0\x9F\x8E\x89 outside the BMP",
                                   "\xF4\x8F\xBF\xBF"};
    for (const auto& sample : samples) {
        const auto text = String::fromUtf8(sample);
        ASSERT_TRUE(text.hasValue()) << sample;
        EXPECT_EQ(text->utf8(), sample);
        const auto again = String::fromUtf16(text->utf16());
        ASSERT_TRUE(again.hasValue());
        EXPECT_EQ(*again, *text);
    }
}

TEST(StringTest, Utf16SurrogatePairsAndUnpairedSurrogates) {
    const auto party = String::fromUtf16(u"\U0001F389");
    ASSERT_TRUE(party.hasValue());
    EXPECT_EQ(party->utf8(), "\xF0\x9F\x8E\x89");
    EXPECT_EQ(party->utf16().size(), 2U);

    for (const std::u16string& units :
         {std::u16string(1, char16_t{0xD83C}), std::u16string(1, char16_t{0xDF89}),
          std::u16string{char16_t{0xD83C}, u'a'}, std::u16string{u'a', char16_t{0xDC00}}}) {
        const auto result = String::fromUtf16(units);
        ASSERT_FALSE(result.hasValue());
        EXPECT_EQ(result.error().code, "string.invalid-utf16");
    }
}

TEST(StringTest, LiteralEqualityHashAndObjectIdentity) {
    const String a = "caf\xC3\xA9"_str;
    const String b = String::fromUtf8("caf\xC3\xA9").value();
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, "cafe"_str);
    EXPECT_FALSE(a.isAscii());
    EXPECT_TRUE("cafe"_str.isAscii());
    EXPECT_EQ(a.className(), "NSString");
}

// Texts are kept inside the object up to TextStorage::inlineCapacity bytes and on the heap past it; every
// copy, move, assignment and swap between the two forms must keep the bytes and leave the source usable.
TEST(StringTest, KeepsTextAcrossTheInlineLimitThroughCopiesMovesAndSwaps) {
    constexpr std::size_t limit = detail::TextStorage::inlineCapacity;
    std::vector<std::string> samples;
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{8},
          std::size_t{15}, std::size_t{16}, std::size_t{32}, std::size_t{33}, limit - 1, limit, limit + 1,
          4 * limit}) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) {
            bytes.push_back(static_cast<char>('a' + i % 26));
        }
        samples.push_back(bytes);
    }
    for (const auto& first : samples) {
        for (const auto& second : samples) {
            const std::string label = std::to_string(first.size()) + " and " + std::to_string(second.size());
            String a = String::fromUtf8(first).value();
            String b = String::fromUtf8(second).value();

            String copied(a);
            EXPECT_EQ(copied.utf8(), first) << label;
            copied = b;
            EXPECT_EQ(copied.utf8(), second) << label;
            EXPECT_EQ(b.utf8(), second) << label;

            String moved(std::move(copied));
            EXPECT_EQ(moved.utf8(), second) << label;
            EXPECT_TRUE(copied.empty())
                << label; // NOLINT(bugprone-use-after-move): a moved-from text is empty
            copied = std::move(moved);
            EXPECT_EQ(copied.utf8(), second) << label;

            String assignedOver = String::fromUtf8(first).value();
            assignedOver = std::move(copied);
            EXPECT_EQ(assignedOver.utf8(), second) << label;

            std::swap(a, b);
            EXPECT_EQ(a.utf8(), second) << label;
            EXPECT_EQ(b.utf8(), first) << label;

            const String& self = a;
            a = self;
            EXPECT_EQ(a.utf8(), second) << label;
        }
    }
}

} // namespace
} // namespace platform
