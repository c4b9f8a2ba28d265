// BinaryPlistView: the per-object checks of the binary property-list format, applied when an object is read.
#include "platform/plist/binary_plist_view.h"

#include "platform/core/unicode.h"

#include <bit>
#include <vector>

namespace platform::plist {
namespace {

std::string at(std::uint64_t offset) {
    return "at offset " + std::to_string(offset);
}

std::string object(std::uint64_t index) {
    return "object " + std::to_string(index);
}

[[gnu::cold, gnu::noinline]] Unexpected badReference(std::uint64_t container, std::uint64_t ref,
                                                     std::uint64_t position, std::uint64_t objects) {
    return makeError("bplist.object.reference", object(container) + " refers to object " +
                                                    std::to_string(ref) + " " + at(position) +
                                                    ", but the file holds " + std::to_string(objects));
}

} // namespace

Expected<BinaryPlistView> BinaryPlistView::create(std::span<const std::byte> bytes,
                                                  const ReaderLimits& limits) {
    auto trailer = detail::checkTrailer(bytes, limits);
    if (!trailer) {
        return Unexpected{trailer.error()};
    }
    // Objects are named by 32-bit indices (FileRef); only a limit raised past 4 GiB of input could exceed
    // them.
    if (trailer->numObjects > UINT32_MAX) {
        return makeError("bplist.limit.objects", "the trailer declares " +
                                                     std::to_string(trailer->numObjects) +
                                                     " objects, more than 32-bit indices can name");
    }
    return BinaryPlistView(bytes, *trailer, limits);
}

Expected<ViewItem> BinaryPlistView::checkedItem(FileRef ref) const {
    if (ref >= m_trailer.numObjects) [[unlikely]] {
        return makeError("bplist.object.reference", "object " + std::to_string(ref) + " is not among the " +
                                                        std::to_string(m_trailer.numObjects) + " objects");
    }
    const std::uint64_t slot = m_trailer.tableOffset + std::uint64_t{ref} * m_trailer.offsetSize;
    const std::uint64_t start = detail::readBigEndian(m_bytes.data() + slot, m_trailer.offsetSize);
    // Stops offsets into the header, the offset table or the trailer.
    if (start < detail::kHeaderSize || start >= m_trailer.tableOffset) [[unlikely]] {
        return makeError("bplist.offset.range", "offset " + std::to_string(start) + " of " + object(ref) +
                                                    " " + at(slot) + " is outside the object table [8, " +
                                                    std::to_string(m_trailer.tableOffset) + ")");
    }
    const detail::ObjectArea area{m_bytes.data(), m_trailer.tableOffset, m_trailer.refSize,
                                  m_maxContainerCount};
    detail::ObjectHead head;
    auto fault = detail::decodeHead(area, start, head);
    if (fault == detail::ObjectFault::None) {
        fault = detail::decodeValue(m_bytes.data(), head);
    }
    if (fault != detail::ObjectFault::None) {
        return detail::objectError(fault, area, ref, start, head);
    }
    return head.item;
}

Unexpected BinaryPlistView::referenceError(const ViewItem& container, std::uint64_t index) const {
    if (index >= referenceCount(container)) {
        return makeError("bplist.object.reference", "element " + std::to_string(index) +
                                                        " of the container " + at(container.offset) +
                                                        " does not exist");
    }
    return badReference(container.offset, rawReference(container, index),
                        container.payload + index * m_trailer.refSize, m_trailer.numObjects);
}

Expected<std::string_view> BinaryPlistView::asciiText(const ViewItem& item) const {
    const auto bytes = payloadBytes(item);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (item.kind != Kind::String || item.isUtf16 || !unicode::isAscii(text)) [[unlikely]] {
        return makeError("bplist.string.non-ascii",
                         "the string " + at(item.offset) + " is an ASCII string holding a byte above 0x7F");
    }
    return text;
}

Expected<void> BinaryPlistView::appendText(const ViewItem& item, std::string& out) const {
    if (!item.isUtf16) {
        auto text = asciiText(item);
        if (!text) {
            return Unexpected{text.error()};
        }
        out.append(*text);
        return {};
    }
    std::vector<char> converted;
    if (!unicode::appendUtf16BeAsUtf8(payloadBytes(item).data(), static_cast<std::size_t>(item.count),
                                      converted)) {
        return makeError("bplist.string.surrogate",
                         "the string " + at(item.offset) + " is a UTF-16 string with an unpaired surrogate");
    }
    out.append(converted.data(), converted.size());
    return {};
}

Real BinaryPlistView::real(const ViewItem& item) noexcept {
    if (item.isFloat32) {
        return Real{static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(item.payload))),
                    true};
    }
    return Real{std::bit_cast<double>(item.payload), false};
}

} // namespace platform::plist
