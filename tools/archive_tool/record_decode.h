// decodeArchiveRoot: an archive's root decoded as a receiving process decodes it, shown as JSON.
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace archive_tool {

// The error code decodeArchiveRoot gives when decoding yields no object.
inline constexpr std::string_view noObjectCode = "decode.no-object";

struct DecodeOptions {
    // Show the fields a record marks as secret (AuthData's password) instead of "<redacted>".
    bool showSecrets = false;
};

// Decodes the root of the keyed archive in `bytes` through a registry of the platform's classes and every
// record class, with secure decoding (each record through its own decoding constructor), and writes the
// result as JSON: a record as {"class": NAME, "fields": {FIELD: VALUE, ...}} with its fields in declaration
// order (see docs/archive-tool.md for every value's form). Fails with noObjectCode when the root is missing,
// a null entry, a plain value, of a class no registry knows, or when its decoding yields nothing; with the
// archive's own error ("bplist.*", "archive.*") when the bytes are not a well-formed keyed archive; with
// "decode.limit" when the decoded objects, through shared references, would expand without end.
[[nodiscard]] platform::Expected<std::string> decodeArchiveRoot(std::span<const std::byte> bytes,
                                                                const DecodeOptions& options = {});
// The same, handing the JSON text to `sink` in pieces (nothing when it fails), so that a large result is
// never held whole: its size is measured before any of it is written.
[[nodiscard]] platform::Expected<void> decodeArchiveRoot(std::span<const std::byte> bytes,
                                                         const DecodeOptions& options,
                                                         const std::function<void(std::string_view)>& sink);

} // namespace archive_tool
