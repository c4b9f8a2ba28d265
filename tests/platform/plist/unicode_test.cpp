// The ASCII check of the property-list codec: it reads whole words, so a high byte must be found wherever it
// sits, in texts shorter than a word, at a word's edge, and in the overlapping last word.
#include "platform/plist/unicode.h"

#include <gtest/gtest.h>
#include <string>

namespace platform::plist::unicode {
namespace {

TEST(PlistUnicodeTest, FindsAHighByteAtEveryPositionOfEveryLength) {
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

TEST(PlistUnicodeTest, LooksOnlyInsideTheView) {
    // ASCII of every length between high bytes: the words read must never reach past either end.
    for (std::size_t length = 0; length <= 24; ++length) {
        const std::string bytes = std::string(8, '\xFF') + std::string(length, 'a') + std::string(8, '\xFF');
        EXPECT_TRUE(isAscii(std::string_view(bytes).substr(8, length))) << length;
    }
}

} // namespace
} // namespace platform::plist::unicode
