// Fuzz target of the binary property-list reader: any input must parse or fail cleanly, and whatever parses
// must be written and read back to the same contents, and written again to the same bytes.
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bplist_reader_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::plist;
    const auto bytes = std::as_bytes(std::span(data, size));
    auto document = readBinaryPlist(bytes);
    if (!document) {
        if (document.error().code.rfind("bplist.", 0) != 0 || document.error().message.empty()) {
            fail("an error without a bplist code or message");
        }
        return 0;
    }
    const auto written = writeBinaryPlist(*document);
    auto back = readBinaryPlist(written);
    if (!back) {
        std::fprintf(stderr, "%s\n", back.error().describe().c_str());
        fail("our own output does not parse");
    }
    if (!sameContents(*document, *back)) {
        fail("the contents changed through a write and a read");
    }
    if (writeBinaryPlist(*back) != written) {
        fail("writing the re-read document gave other bytes");
    }
    return 0;
}
