// Quoting of peer-supplied text for log lines: control characters escaped, length bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Longest quote, in bytes of escaped output, that a log line carries of one peer-supplied text. Long enough
// for any real selector, class name or key (the protocol's longest selector is under 100 bytes); short
// enough that a hostile peer cannot turn one log line into megabytes.
inline constexpr std::size_t kLogQuoteMaxBytes = 200;

// `text` made safe to put inside a log line: backslash, ASCII and C1 control characters, DEL, the Unicode
// line and paragraph separators and bytes that are not well-formed UTF-8 are written as escapes (`\n`, `\t`,
// `\\`, `\x1b`, `\u{2028}`), so a peer cannot start a line of its own or send a terminal command. Output
// past `maxBytes` is cut at a whole character or escape and ends in "…[+N bytes]", N counting the input
// bytes left out. Never fails.
[[nodiscard]] std::string quoteForLog(std::string_view text, std::size_t maxBytes = kLogQuoteMaxBytes);

} // namespace platform
