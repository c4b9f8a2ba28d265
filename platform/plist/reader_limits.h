// The limits the binary property-list reader enforces on untrusted input, in one place.
#pragma once

#include <cstdint>

namespace platform::plist {

// Every bound the reader applies beyond the bytes themselves. The defaults accept anything a real archive
// holds while keeping a hostile input's cost in proportion to its size; callers that know their frames are
// small (an IPC message) may lower them. Each violation is reported with a "bplist.limit.*" error code that
// names the limit.
struct ReaderLimits {
    // Largest input accepted, in bytes ("bplist.limit.input-size").
    std::uint64_t maxInputBytes = 256ULL * 1024 * 1024;
    // Deepest nesting of containers, the root counting as 1 ("bplist.limit.depth"). 512 is what macOS
    // allows; iOS allows 128.
    std::uint32_t maxDepth = 512;
    // Most objects the trailer may declare ("bplist.limit.objects").
    std::uint64_t maxObjects = 16ULL * 1024 * 1024;
    // Most elements in one array or set, or entries in one dictionary ("bplist.limit.container").
    std::uint64_t maxContainerCount = 16ULL * 1024 * 1024;
    // Most bytes of string and data payload in the whole document, as stored in memory (strings as UTF-8)
    // ("bplist.limit.payload").
    std::uint64_t maxPayloadBytes = 256ULL * 1024 * 1024;
};

} // namespace platform::plist
