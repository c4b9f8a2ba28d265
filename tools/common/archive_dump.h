// dumpArchive: any keyed archive as the tool's JSON form (see docs/archive-tool.md).
#pragma once

#include "platform/core/expected.h"
#include "tools/common/json_writer.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tools::json {

// The class and key whose value is a secret: shown as a marker unless secrets are asked for.
inline constexpr std::string_view secretClassName = "AuthData";
inline constexpr std::string_view secretKey = "passwordKey";

struct DumpOptions {
    // Show the value under "passwordKey" of "AuthData" objects instead of {"redacted": true}.
    bool showSecrets = false;
};

// The JSON form of the keyed archive in `bytes`: every value reachable from $top, with class names and
// chains, keys as archived, number kinds and storage widths, null entries, and each shared archive object
// written in full once (with an "id") and referred to as {"ref": id} afterwards. Classes need not be known
// to any registry. Fails, with the error of the property-list reader or of the archive's envelope, on input
// that is not a keyed archive; with "archive.bad-reference" / "archive.bad-class" / "archive.bad-object" on
// a malformed object; with "dump.limit" when the JSON would nest deeper than 2048 levels or grow out of
// proportion to the input (property-list objects shared so often that they expand without end).
//
// The text goes to `sink` in pieces as it is made, ending in a line feed, so that a large form never sits in
// memory whole; it is measured against the limits first, so `sink` receives all of it or, on any error,
// nothing.
[[nodiscard]] platform::Expected<void> dumpArchive(std::span<const std::byte> bytes,
                                                   const DumpOptions& options,
                                                   const std::function<void(std::string_view)>& sink);

// The same form written as one value into `out`, at a place where a value may go (for a tool that shows an
// archive inside a document of its own). Fails as dumpArchive, with "dump.limit" also when `out` reaches
// its own limits; `out` may then hold part of the form.
[[nodiscard]] platform::Expected<void> writeArchiveJson(std::span<const std::byte> bytes, JsonWriter& out,
                                                        const DumpOptions& options = {});

} // namespace tools::json
