// BinaryPlistView: a lazy, bounds-checked view of a binary property list, which parses an object only when
// asked for it.
#pragma once

#include "platform/core/expected.h"
#include "platform/plist/binary_object.h"
#include "platform/plist/binary_trailer.h"
#include "platform/plist/plist_document.h"
#include "platform/plist/reader_limits.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::plist {

// Index of an object in the file's offset table.
using FileRef = std::uint32_t;

// Checks the header, the trailer and the offset table's placement once, on creation (with the eager
// reader's rules and error codes); each object is then checked when it is read: its offset lies in the
// object area, its marker is known, its count and payload end before the offset table, its references name
// objects of the file, an ASCII string holds no byte above 0x7F and a UTF-16 one no unpaired surrogate.
// Containers are not followed, so no walk, cycle or depth arises in the view itself. The bytes must outlive
// the view. Copyable (it is a few words).
class BinaryPlistView {
public:
    // Checks `bytes` within `limits` (input size and object count). Fails with the "bplist.*" errors of the
    // eager reader's header and trailer checks.
    [[nodiscard]] static Expected<BinaryPlistView> create(std::span<const std::byte> bytes,
                                                          const ReaderLimits& limits = {});

    [[nodiscard]] std::uint64_t objectCount() const noexcept { return m_trailer.numObjects; }
    [[nodiscard]] FileRef topObject() const noexcept { return static_cast<FileRef>(m_trailer.topObject); }

    // The object `ref`. Fails with "bplist.object.reference" (ref not below objectCount()),
    // "bplist.offset.range", "bplist.object.marker", "bplist.object.truncated", "bplist.object.count",
    // "bplist.integer.*", "bplist.real.size", "bplist.date.size", "bplist.uid.range" or
    // "bplist.limit.container".
    [[nodiscard]] Expected<ViewItem> item(FileRef ref) const {
        ViewItem result;
        if (tryItem(ref, result)) [[likely]] {
            return result;
        }
        return checkedItem(ref);
    }
    // The same as item() without the error: false whenever item() would fail, and also (rarely) for a
    // well-formed object it leaves to item(), such as a wide integer or a long count. Never true where
    // item() would fail.
    [[nodiscard]] bool tryItem(FileRef ref, ViewItem& out) const noexcept;
    // The object `ref` through the general per-object decoder alone, as item() reads what tryItem() leaves.
    [[nodiscard]] Expected<ViewItem> checkedItem(FileRef ref) const;
    // The value of `ref` when it is a UID of up to 4 bytes (the form archives hold), as tryItem() would read
    // it; false for anything else.
    [[nodiscard]] bool tryUid(FileRef ref, std::uint32_t& out) const noexcept;
    // The item of `ref` when it is a String that tryItem() would read, as it would read it; false for
    // anything else. Inlined, for the texts that make up most of an archive.
    [[nodiscard]] bool tryString(FileRef ref, ViewItem& out) const noexcept;

    // How many references a container holds: its elements, or a dictionary's keys then its values.
    [[nodiscard]] static std::uint64_t referenceCount(const ViewItem& container) noexcept {
        return container.kind == Kind::Dictionary ? container.count * 2 : container.count;
    }
    // The `index`th reference of a container (index < referenceCount(container)). Fails with
    // "bplist.object.reference" when it names no object of the file or `index` is out of range.
    [[nodiscard]] Expected<FileRef> reference(const ViewItem& container, std::uint64_t index) const {
        if (index < referenceCount(container)) [[likely]] {
            const std::uint64_t ref = rawReference(container, index);
            if (ref < m_trailer.numObjects) [[likely]] {
                return static_cast<FileRef>(ref);
            }
        }
        return referenceError(container, index);
    }
    // The same without the range check: only for `index` < referenceCount(container); the result may name
    // no object and must be checked (isObject) before use.
    [[nodiscard, gnu::always_inline]] std::uint64_t rawReference(const ViewItem& container,
                                                                 std::uint64_t index) const noexcept {
        // References lie in the object area, before the offset table and the trailer.
        return detail::readBigEndianBeforeTrailer(
            m_bytes.data() + container.payload + index * m_trailer.refSize, m_trailer.refSize);
    }
    [[nodiscard]] bool isObject(std::uint64_t ref) const noexcept { return ref < m_trailer.numObjects; }

    // The bytes of a Data item, or of a String item as stored (ASCII, or UTF-16BE units).
    [[nodiscard]] std::span<const std::byte> payloadBytes(const ViewItem& item) const noexcept {
        if (item.kind != Kind::Data && item.kind != Kind::String) {
            return {};
        }
        const std::uint64_t length = item.isUtf16 ? item.count * 2 : item.count;
        return m_bytes.subspan(static_cast<std::size_t>(item.payload), static_cast<std::size_t>(length));
    }
    // The text of an ASCII String item. Fails with "bplist.string.non-ascii".
    [[nodiscard]] Expected<std::string_view> asciiText(const ViewItem& item) const;
    // The text of any String item as UTF-8, appended to `out`. Fails with "bplist.string.non-ascii" or
    // "bplist.string.surrogate" (then `out` is unspecified).
    [[nodiscard]] Expected<void> appendText(const ViewItem& item, std::string& out) const;

    [[nodiscard]] static Integer integer(const ViewItem& item) noexcept {
        return Integer{item.payload, item.isNegative, item.isWide};
    }
    [[nodiscard]] static Real real(const ViewItem& item) noexcept;

private:
    BinaryPlistView(std::span<const std::byte> bytes, const detail::Trailer& trailer,
                    const ReaderLimits& limits)
        : m_bytes(bytes), m_trailer(trailer), m_maxContainerCount(limits.maxContainerCount) {}

    // Where object `ref` starts, when the offset table names a place in the object area.
    [[nodiscard, gnu::always_inline]] bool objectStart(FileRef ref, std::uint64_t& start) const noexcept {
        if (ref >= m_trailer.numObjects) {
            return false;
        }
        start = detail::readBigEndianBeforeTrailer(m_bytes.data() + m_trailer.tableOffset +
                                                       std::uint64_t{ref} * m_trailer.offsetSize,
                                                   m_trailer.offsetSize);
        return start >= detail::kHeaderSize && start < m_trailer.tableOffset;
    }
    // The count of the object at `start` (< the offset table) and where its payload starts, when the count is
    // the marker's nibble or a 1- or 2-byte integer after it (so below 2^16); false for anything else.
    [[nodiscard, gnu::always_inline]] bool tryShortCount(std::uint64_t start, std::uint64_t& count,
                                                         std::uint64_t& payload) const noexcept {
        const std::byte* base = m_bytes.data();
        const std::uint64_t room = m_trailer.tableOffset - (start + 1); // bytes after the marker
        count = marker::lowNibble(std::to_integer<std::uint8_t>(base[start]));
        payload = start + 1;
        if (count != marker::kCountFollows) {
            return true;
        }
        if (room < 2) {
            return false;
        }
        const auto countMarker = std::to_integer<unsigned>(base[start + 1]);
        // A 1- or 2-byte integer.
        if (countMarker != marker::make(marker::Type::Integer, 0) &&
            countMarker != marker::make(marker::Type::Integer, 1)) {
            return false;
        }
        const unsigned width = 1U << (countMarker & 1);
        if (width > room - 1) {
            return false;
        }
        count = detail::readBigEndian(base + start + 2, width);
        payload = start + 2 + width;
        return true;
    }
    // Bytes per counted element of a sized object: a UTF-16 unit, a reference, a key and value pair.
    [[nodiscard, gnu::always_inline]] static std::uint64_t unitSize(marker::Type type,
                                                                    std::uint64_t refSize) noexcept {
        return type == marker::Type::Utf16String  ? 2
               : type == marker::Type::Array      ? refSize
               : type == marker::Type::Dictionary ? 2ULL * refSize
                                                  : 1;
    }
    // The kind of a sized object (data, a text, an array or a dictionary).
    [[nodiscard, gnu::always_inline]] static Kind sizedKind(marker::Type type) noexcept {
        return type == marker::Type::Data         ? Kind::Data
               : type == marker::Type::Array      ? Kind::Array
               : type == marker::Type::Dictionary ? Kind::Dictionary
                                                  : Kind::String;
    }
    [[nodiscard]] Unexpected referenceError(const ViewItem& container, std::uint64_t index) const;

    std::span<const std::byte> m_bytes;
    detail::Trailer m_trailer;
    std::uint64_t m_maxContainerCount = 0;
};

inline bool BinaryPlistView::tryItem(FileRef ref, ViewItem& out) const noexcept {
    // The forms an archive is made of, with the same checks as parse(); anything else goes to parse().
    std::uint64_t start = 0;
    if (!objectStart(ref, start)) {
        return false;
    }
    const std::byte* base = m_bytes.data();
    const std::uint64_t end = m_trailer.tableOffset;
    const auto markerByte = std::to_integer<std::uint8_t>(base[start]);
    const unsigned nibble = marker::lowNibble(markerByte);
    out.offset = start;
    out.isUtf16 = false;
    out.isNegative = false;
    out.isWide = false;
    out.isFloat32 = false;
    out.count = 0;
    const std::uint64_t room = end - (start + 1); // bytes after the marker
    switch (marker::typeOf(markerByte)) {
    case marker::Type::Simple:
        if (markerByte != marker::kFalse && markerByte != marker::kTrue) {
            return false;
        }
        out.kind = Kind::Boolean;
        out.payload = markerByte == marker::kTrue ? 1 : 0;
        return true;
    case marker::Type::Integer: {
        if (nibble > 2 || (1U << nibble) > room) {
            return false;
        }
        out.kind = Kind::Integer;
        out.payload = detail::readBigEndian(base + start + 1, 1U << nibble);
        return true;
    }
    case marker::Type::Real:
        if ((nibble != 2 && nibble != 3) || (1U << nibble) > room) {
            return false;
        }
        out.kind = Kind::Real;
        out.payload = detail::readBigEndian(base + start + 1, 1U << nibble);
        out.isFloat32 = nibble == 2;
        return true;
    case marker::Type::Uid:
        if (nibble > 3 || nibble + 1 > room) {
            return false;
        }
        out.kind = Kind::Uid;
        out.payload = detail::readBigEndian(base + start + 1, nibble + 1);
        return true;
    case marker::Type::Data:
    case marker::Type::AsciiString:
    case marker::Type::Utf16String:
    case marker::Type::Array:
    case marker::Type::Dictionary: {
        std::uint64_t count = 0;
        std::uint64_t payload = 0;
        if (!tryShortCount(start, count, payload)) {
            return false;
        }
        const std::uint64_t left = end - payload;
        const marker::Type type = marker::typeOf(markerByte);
        const std::uint64_t unit = unitSize(type, m_trailer.refSize);
        // count < 2^16 (a nibble or a 1- or 2-byte count) and unit <= 16: the product cannot wrap, and it
        // spares a division on every object read.
        if (count * unit > left || ((type == marker::Type::Array || type == marker::Type::Dictionary) &&
                                    count > m_maxContainerCount)) {
            return false;
        }
        out.kind = sizedKind(type);
        out.isUtf16 = type == marker::Type::Utf16String;
        out.payload = payload;
        out.count = count;
        return true;
    }
    default:
        return false;
    }
}

[[gnu::always_inline]] inline bool BinaryPlistView::tryUid(FileRef ref, std::uint32_t& out) const noexcept {
    std::uint64_t start = 0;
    if (!objectStart(ref, start)) {
        return false;
    }
    const auto markerByte = std::to_integer<std::uint8_t>(m_bytes[start]);
    const unsigned width = marker::lowNibble(markerByte) + 1;
    if (marker::typeOf(markerByte) != marker::Type::Uid || width > 4 ||
        width > m_trailer.tableOffset - (start + 1)) {
        return false;
    }
    out = static_cast<std::uint32_t>(detail::readBigEndian(m_bytes.data() + start + 1, width));
    return true;
}

[[gnu::always_inline]] inline bool BinaryPlistView::tryString(FileRef ref, ViewItem& out) const noexcept {
    std::uint64_t start = 0;
    if (!objectStart(ref, start)) {
        return false;
    }
    const std::byte* base = m_bytes.data();
    const marker::Type type = marker::typeOf(std::to_integer<std::uint8_t>(base[start]));
    if (type != marker::Type::AsciiString && type != marker::Type::Utf16String) {
        return false;
    }
    const std::uint64_t end = m_trailer.tableOffset;
    std::uint64_t count = 0;
    std::uint64_t payload = 0;
    if (!tryShortCount(start, count, payload)) {
        return false;
    }
    const bool isUtf16 = type == marker::Type::Utf16String;
    // count < 2^16: doubling it cannot wrap.
    if ((isUtf16 ? count * 2 : count) > end - payload) {
        return false;
    }
    out = ViewItem{
        .kind = Kind::String, .isUtf16 = isUtf16, .offset = start, .payload = payload, .count = count};
    return true;
}

} // namespace platform::plist
