// Peer-supplied text in log lines: no forged lines, no terminal commands, no megabyte lines.
#include "platform/runtime/log_quote.h"

#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

struct QuoteCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(LogQuote, EscapesWhatCouldForgeALineOrDriveATerminal) {
    const QuoteCase cases[] = {
        {"plain selector kept", "getTotalCountWithFilters:reply:", "getTotalCountWithFilters:reply:"},
        {"line feed forging a line", "run:\nTK: forged", "run:\\nTK: forged"},
        {"carriage return, tab", "a\rb\tc", "a\\rb\\tc"},
        {"escape sequence", "\x1b[2J", "\\x1b[2J"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"backslash doubled so escapes stay unambiguous", "a\\nb", "a\\\\nb"},
        {"UTF-8 text kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C1 control (CSI)",
         "a\xc2\x9b"
         "b",
         "a\\u{009b}b"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\u{2028}b"},
        {"invalid UTF-8 bytes", "a\xff\xc3", "a\\xff\\xc3"},
        {"overlong form", "\xc0\xaf", "\\xc0\\xaf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteForLog(c.input), c.expected) << c.name;
    }
}

TEST(LogQuote, CutsLongTextAtAWholeCharacterAndSaysHowMuchWasLeft) {
    const std::string huge(3 * 1024 * 1024, 'x');
    const std::string quoted = quoteForLog(huge);
    EXPECT_EQ(quoted, std::string(kLogQuoteMaxBytes, 'x') + "…[+" +
                          std::to_string(huge.size() - kLogQuoteMaxBytes) + " bytes]");

    // An escape is never split: "\n" is two output bytes and does not fit in the last one.
    EXPECT_EQ(quoteForLog("abc\ndef", 4), "abc…[+4 bytes]");
    // Nor is a multi-byte character.
    EXPECT_EQ(quoteForLog("ab\xe2\x82\xac", 4), "ab…[+3 bytes]");
    EXPECT_EQ(quoteForLog("", 4), "");
}

} // namespace
} // namespace platform
