// unicodeLowercased: the table of lower-case mappings, checked by hand and against Python's Unicode database.
#include "records/unicode_lowercase.h"
#include "tests/platform/archive/archive_test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace agent::testing {
namespace {

std::string lowered(std::string_view utf8) {
    return std::string(unicodeLowercased(platform::String::fromUtf8(utf8).value()).utf8());
}

TEST(UnicodeLowercaseTest, Mappings) {
    const struct {
        const char* what;
        std::string_view text;
        std::string_view lower;
    } cases[] = {
        {"ASCII", "PKG Pkg-2.0", "pkg pkg-2.0"},
        {"already lower case, digits, punctuation", "pkg 0-9 _~", "pkg 0-9 _~"},
        {"empty", "", ""},
        {"Latin-1", "\xC3\x80\xC3\x96\xC3\x9E", "\xC3\xA0\xC3\xB6\xC3\xBE"}, // ÀÖÞ -> àöþ
        {"the gap in Latin-1", "\xC3\x97", "\xC3\x97"},                      // × stays
        {"every other code point", "\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"}, // ĀāĂ -> āāă
        {"KELVIN SIGN", "\xE2\x84\xAA", "k"},
        {"ANGSTROM SIGN", "\xE2\x84\xAB", "\xC3\xA5"},
        {"dotted capital I expands to two code points", "\xC4\xB0", "i\xCC\x87"},
        {"capital sigma, with no final-sigma context rule", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},
        {"Cyrillic", "\xD0\x96", "\xD0\xB6"},
        {"Georgian Mtavruli", "\xE1\xB2\x90", "\xE1\x83\x90"},
        {"fullwidth", "\xEF\xBC\xB0", "\xEF\xBD\x90"},
        {"four-byte Deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"Adlam, the last range", "\xF0\x9E\xA4\xA1", "\xF0\x9E\xA5\x83"},
        {"no lower-case form", "\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(lowered(testCase.text), testCase.lower) << testCase.what;
    }
}

// Every code point, lower-cased on its own, against Python's str.lower().
TEST(UnicodeLowercaseTest, AgreesWithPythonForEveryCodePoint) {
    std::string all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        if (c < 0x80) {
            all += static_cast<char>(c);
        } else if (c < 0x800) {
            all += static_cast<char>(0xC0 | (c >> 6));
            all += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            all += static_cast<char>(0xE0 | (c >> 12));
            all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            all += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            all += static_cast<char>(0xF0 | (c >> 18));
            all += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            all += static_cast<char>(0x80 | (c & 0x3F));
        }
        all += '\n';
    }
    const std::string ours = lowered(all);
    const std::string script = R"(
import sys
out = []
for c in range(1, 0x110000):
    if 0xD800 <= c <= 0xDFFF:
        continue
    out.append(chr(c).lower())
    out.append("\n")
sys.stdout.buffer.write("".join(out).encode("utf-8"))
)";
    const auto python = archive_test::runPython(script, {});
    if (python.status != 0) {
        GTEST_SKIP() << "python3 is not available: " << python.output.substr(0, 200);
    }
    ASSERT_EQ(ours.size(), python.output.size());
    // Report the first code point that differs rather than a 4 MB diff.
    std::size_t line = 0;
    std::size_t start = 0;
    while (start < ours.size()) {
        const std::size_t end = ours.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        if (ours.compare(start, end - start + 1, python.output, start, end - start + 1) != 0) {
            FAIL() << "line " << line << " differs: ours " << ours.substr(start, end - start) << ", Python "
                   << python.output.substr(start, python.output.find('\n', start) - start);
        }
        start = end + 1;
        ++line;
    }
}

} // namespace
} // namespace agent::testing
