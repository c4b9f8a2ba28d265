// plistJson: any binary property list (a job definition, a preferences file, a keyed archive read as the
// property list it is) as JSON, losing nothing (see docs/archive-tool.md, "plist").
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <span>
#include <string>

namespace archive_tool {

struct PlistJsonOptions {
    // Show, in a keyed archive, the value under "passwordKey" of "AuthData" objects instead of
    // {"redacted": true}, as dump does.
    bool showSecrets = false;
};

// The JSON form of the bplist00 property list in `bytes`: strings, Booleans and integers in the signed
// 64-bit range as JSON values; arrays as arrays; dictionaries with distinct string keys as objects; every
// other value in a tagged object ({"uint": N}, {"int": N, "wide": true}, {"double": X}, {"float32": X},
// {"date": X}, {"data": BASE64}, {"uid": N}, {"set": [...]}, {"dict": [[KEY, VALUE], ...]}); a property-list
// null as null. A dictionary whose keys a reader could take for a tagged object, or whose keys are not
// distinct strings, takes the "dict" form. Fails with the reader's "bplist.*" error, or "plist.limit" when
// the JSON would grow out of proportion to the input (objects stored once and referred to many times).
[[nodiscard]] platform::Expected<std::string> plistJson(std::span<const std::byte> bytes,
                                                        const PlistJsonOptions& options = {});

} // namespace archive_tool
