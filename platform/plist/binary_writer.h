// Writes a Document as a binary property list ("bplist00") in the layout of Apple's own writer.
#pragma once

#include "platform/plist/plist_document.h"

#include <cstddef>
#include <vector>

namespace platform::plist {

// The bplist00 bytes of `document`: the root at object index 0, objects in depth-first order from it (a
// dictionary's keys before its values), each document object written once however often it is referenced,
// equal strings, data, numbers, dates, Booleans and nulls written once, the narrowest reference and offset
// widths of 1, 2, 4 or 8 bytes. The same document always gives the same bytes; time is linear in the
// document's size. Cannot fail: an empty document is written as a single null object, and a cyclic document
// (which neither the reader nor DocumentBuilder makes) is written with its cycle, never looping.
[[nodiscard]] std::vector<std::byte> writeBinaryPlist(const Document& document);

} // namespace platform::plist
