// buildArchive: the tool's JSON form (see docs/archive-tool.md) back into a keyed archive.
#pragma once

#include "platform/core/expected.h"
#include "tools/common/json_value.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace tools::json {

// The keyed archive (a "bplist00" binary property list) that `jsonText` describes, laid out as the platform's
// keyed archiver lays out its own: each archive object in $objects when it is first met, its class dictionary
// (one per distinct class description) after it and its children. dumpArchive of the result gives the same
// JSON again. Never throws; fails with the JSON reader's "json.*" errors, or "build.form" naming the place
// (as a JSON pointer such as /top/root/keys/name) and what is wrong there: an unknown or incomplete form, a
// value out of range, a reference to an id not yet defined, a redacted value.
[[nodiscard]] platform::Expected<std::vector<std::byte>> buildArchive(std::string_view jsonText);
// The same from a document already read (error places are JSON pointers from that document's root).
[[nodiscard]] platform::Expected<std::vector<std::byte>> buildArchive(const JsonValue& document);

} // namespace tools::json
