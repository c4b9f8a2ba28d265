// ArchiveLimits: every bound the keyed unarchiver applies to untrusted archives, in one place.
#pragma once

#include "platform/plist/reader_limits.h"

#include <cstdint>

namespace platform {

// Bounds on decoding one keyed archive. The defaults accept any archive a real peer writes; a caller that
// knows its messages are small may lower them. A violation fails the whole archive with an error whose code
// names the limit ("archive.limit.depth", "archive.limit.objects"; the plist layer's own are
// "bplist.limit.*").
struct ArchiveLimits {
    // Bounds on the binary property list underneath.
    plist::ReaderLimits plist;
    // Deepest nesting of object decodes (an object inside an object inside ...), the root counting as 1.
    // Each level is a few stack frames, so this bound is what keeps hostile nesting off the stack's end.
    std::uint32_t maxDepth = 256;
    // Most objects built from one archive (every object, inline values included, counted once when first
    // decoded). Bounds the work a hostile archive can cause through shared references.
    std::uint64_t maxDecodedObjects = 1'000'000;
};

} // namespace platform
