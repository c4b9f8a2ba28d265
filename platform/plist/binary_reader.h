// Reads a binary property list ("bplist00") from untrusted bytes into a Document.
#pragma once

#include "platform/core/expected.h"
#include "platform/plist/plist_document.h"
#include "platform/plist/reader_limits.h"

#include <cstddef>
#include <span>

namespace platform::plist {

// Parses `bytes` as a bplist00 property list. Objects reachable from the trailer's top object become the
// document (the root is the top object); objects the file stores once stay shared. Never throws, aborts or
// recurses: any malformed or hostile input, and any input beyond `limits`, gives an Error whose code is a
// stable "bplist.*" identifier and whose message names the byte offset or object index concerned.
[[nodiscard]] Expected<Document> readBinaryPlist(std::span<const std::byte> bytes,
                                                 const ReaderLimits& limits = {});

} // namespace platform::plist
