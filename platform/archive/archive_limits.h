// ArchiveLimits: every bound the keyed unarchiver applies to untrusted archives, in one place.
#pragma once

#include "platform/plist/reader_limits.h"

#include <cstdint>

namespace platform {

// Bounds on decoding one keyed archive. The defaults accept any archive a real peer writes (the largest is a
// request or reply of one IPC frame, at most 4 MiB) while keeping what a hostile archive of up to 1 MiB can
// make a process hold under 64 MiB. A caller that knows its messages are small may lower them; one that
// reads large trusted files (a tool) may raise them. A violation fails the whole archive with an error whose
// code names the limit ("archive.limit.depth", "archive.limit.objects", "archive.limit.bytes"; the plist
// layer's own are "bplist.limit.*"). KeyedArchiver refuses to write what these defaults would refuse to read.
struct ArchiveLimits {
    // Bounds on the binary property list underneath.
    plist::ReaderLimits plist;
    // Deepest nesting of object decodes (an object inside an object inside ...), the root counting as 1.
    // Each level is a few stack frames, so this bound is what keeps hostile nesting off the stack's end.
    std::uint32_t maxDepth = 256;
    // Most objects built from one archive (every object, inline values included, counted once when first
    // decoded). Bounds the work a hostile archive can cause through shared references.
    std::uint64_t maxDecodedObjects = 1'000'000;
    // Most bytes one decode may materialise ("archive.limit.bytes"): every text and data value made (each
    // copy of one archived value read through several keys or UIDs counted again), UTF-16 texts converted to
    // UTF-8, key and class-name texts, collection storage and the objects built. Sharing in the archive
    // (many references to one large text) costs the file a few bytes per reference and could otherwise cost
    // the reader the whole text each time; this budget is what keeps a decode's memory in proportion to
    // what a peer may legitimately send. 16 MiB is four times the largest IPC frame: a real archive
    // materialises each stored byte about once (UTF-16 texts grow by half as UTF-8), and its records take a
    // few hundred bytes per object.
    std::uint64_t maxDecodedBytes = 16ULL * 1024 * 1024;
};

} // namespace platform
