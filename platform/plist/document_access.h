// Internal: how the reader and the builder fill a Document's tables, and what its entry flags mean.
#pragma once

#include "platform/plist/plist_document.h"

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::plist::detail {

// Entry::flags bits.
inline constexpr std::uint8_t kIntegerNegative = 0x01;
inline constexpr std::uint8_t kIntegerWide = 0x02;
inline constexpr std::uint8_t kRealFloat32 = 0x01;
// Transient bits while a document is being made; finished documents never carry them.
inline constexpr std::uint8_t kContainerReserved = 0x40;
inline constexpr std::uint8_t kContainerOpen = 0x80;

struct DocumentAccess {
    static std::vector<Entry>& entries(Document& document) { return document.m_entries; }
    static std::vector<char>& bytes(Document& document) { return document.m_bytes; }
    static std::vector<ObjectIndex>& refs(Document& document) { return document.m_refs; }
    static void setRoot(Document& document, ObjectIndex root) { document.m_root = root; }

    static Document make(std::vector<Entry> entries, std::vector<char> bytes, std::vector<ObjectIndex> refs,
                         ObjectIndex root) {
        Document document;
        document.m_entries = std::move(entries);
        document.m_bytes = std::move(bytes);
        document.m_refs = std::move(refs);
        document.m_root = root;
        return document;
    }
};

[[nodiscard]] inline Entry integerEntry(Integer value) {
    Entry entry;
    entry.kind = Kind::Integer;
    entry.payload = value.bits;
    entry.flags = static_cast<std::uint8_t>((value.isNegative ? kIntegerNegative : 0) |
                                            (value.isWide ? kIntegerWide : 0));
    return entry;
}

[[nodiscard]] inline Entry realEntry(double value, bool isFloat32) {
    Entry entry;
    entry.kind = Kind::Real;
    entry.payload = std::bit_cast<std::uint64_t>(value);
    entry.flags = isFloat32 ? kRealFloat32 : 0;
    return entry;
}

} // namespace platform::plist::detail
