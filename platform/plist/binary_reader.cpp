// The bplist00 parser: validates the trailer, then walks the object graph from the top object with an
// explicit stack, checking every offset, count and reference against the bytes that exist.
#include "platform/plist/binary_reader.h"

#include "platform/core/unicode.h"
#include "platform/plist/binary_object.h"
#include "platform/plist/binary_trailer.h"
#include "platform/plist/document_access.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform::plist {

namespace {

using detail::Entry;

using detail::kHeaderSize;
constexpr ObjectIndex kNotRead = UINT32_MAX;

std::string at(std::uint64_t offset) {
    return "at offset " + std::to_string(offset);
}

std::string object(std::uint64_t index) {
    return "object " + std::to_string(index);
}

class Reader {
public:
    Reader(std::span<const std::byte> bytes, const ReaderLimits& limits) : m_bytes(bytes), m_limits(limits) {}

    Expected<Document> read() {
        if (auto trailer = readTrailer(); !trailer) {
            return Unexpected{trailer.error()};
        }
        // Every object read claims at least one byte of the object table (see claim()), so this bounds the
        // table whatever numObjects says.
        const std::uint64_t tableBytes = m_tableOffset - kHeaderSize;
        m_entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m_numObjects, tableBytes)));
        // Upper bounds from the same rule, so the arenas never move while they fill: payload bytes come from
        // the table (UTF-16 text shrinks or grows by half at most), references take m_refSize bytes each.
        m_payload.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(tableBytes, m_limits.maxPayloadBytes)));
        m_refs.reserve(static_cast<std::size_t>(tableBytes / m_refSize));
        m_docOf.assign(static_cast<std::size_t>(m_numObjects), kNotRead);

        auto root = resolve(m_topObject, false);
        if (!root) {
            return Unexpected{root.error()};
        }
        while (!m_stack.empty()) {
            Frame& frame = m_stack.back();
            if (frame.next == frame.total) {
                m_entries[frame.doc].flags = 0;
                m_stack.pop_back();
                continue;
            }
            const std::uint64_t position = frame.refsAt + std::uint64_t{frame.next} * m_refSize;
            const std::uint64_t ref = readUnsigned(position, m_refSize);
            // Stops references past the offset table, which would read outside it.
            if (ref >= m_numObjects) {
                return makeError("bplist.object.reference",
                                 object(frame.index) + " refers to object " + std::to_string(ref) + " " +
                                     at(position) + ", but the file holds " + std::to_string(m_numObjects));
            }
            const bool isKey = frame.isDictionary && frame.next < frame.total / 2;
            const std::uint64_t slot = frame.arenaAt + frame.next;
            ++frame.next;
            // `frame` may dangle from here: resolve() can push onto m_stack.
            auto child = resolve(ref, isKey);
            if (!child) {
                return Unexpected{child.error()};
            }
            m_refs[slot] = *child;
        }
        return detail::DocumentAccess::make(std::move(m_entries), std::move(m_payload), std::move(m_refs),
                                            *root);
    }

private:
    struct Frame {
        std::uint64_t refsAt;  // file offset of the first reference
        std::uint64_t arenaAt; // first slot in m_refs
        std::uint64_t index;   // object index in the file, for messages
        ObjectIndex doc;
        std::uint32_t total; // references to read (a dictionary's keys and values)
        std::uint32_t next;
        bool isDictionary;
    };

    [[nodiscard]] std::uint8_t byteAt(std::uint64_t offset) const {
        return std::to_integer<std::uint8_t>(m_bytes[static_cast<std::size_t>(offset)]);
    }

    // Big-endian unsigned integer of `width` (1-8) bytes; the caller has checked the bytes exist.
    [[nodiscard]] std::uint64_t readUnsigned(std::uint64_t offset, unsigned width) const {
        return detail::readBigEndian(m_bytes.data() + offset, width);
    }

    Expected<void> readTrailer() {
        auto trailer = detail::checkTrailer(m_bytes, m_limits);
        if (!trailer) {
            return Unexpected{trailer.error()};
        }
        m_offsetSize = trailer->offsetSize;
        m_refSize = trailer->refSize;
        m_numObjects = trailer->numObjects;
        m_topObject = trailer->topObject;
        m_tableOffset = trailer->tableOffset;
        m_area = detail::ObjectArea{m_bytes.data(), m_tableOffset, m_refSize, m_limits.maxContainerCount};
        return {};
    }

    // Records that an object occupies [start, end). In a well-formed file objects do not overlap, so the
    // bytes claimed by distinct objects never exceed the object table; crafted offsets that alias or overlap
    // objects would otherwise multiply the memory a small file costs.
    Expected<void> claim(std::uint64_t index, std::uint64_t start, std::uint64_t end) {
        m_claimed += end - start;
        if (m_claimed > m_tableOffset - kHeaderSize) [[unlikely]] {
            return overlapError(index, start);
        }
        return {};
    }

    [[gnu::cold, gnu::noinline]] static Unexpected overlapError(std::uint64_t index, std::uint64_t start) {
        return makeError("bplist.object.overlap", object(index) + " " + at(start) +
                                                      " overlaps other objects: the objects read claim more "
                                                      "bytes than the object table holds");
    }

    ObjectIndex append(const Entry& entry) {
        m_entries.push_back(entry);
        return static_cast<ObjectIndex>(m_entries.size() - 1);
    }

    Expected<void> addPayload(std::uint64_t index, std::uint64_t start, std::uint64_t bytes) {
        m_payloadBytes += bytes;
        if (m_payloadBytes > m_limits.maxPayloadBytes || bytes > UINT32_MAX) {
            return makeError("bplist.limit.payload",
                             object(index) + " " + at(start) +
                                 " takes the string and data payload above the limit of " +
                                 std::to_string(m_limits.maxPayloadBytes) + " bytes");
        }
        return {};
    }

    // The document index of file object `index`, parsing it on first use. A container is appended at once and
    // its references are read later by the loop in read(), which is what keeps the walk free of recursion.
    Expected<ObjectIndex> resolve(std::uint64_t index, bool isKey) {
        const ObjectIndex cached = m_docOf[static_cast<std::size_t>(index)];
        if (cached != kNotRead) {
            const Entry& entry = m_entries[cached];
            // A container still open is on the path from the root to here: the graph loops through it.
            if ((entry.flags & detail::kContainerOpen) != 0) {
                return makeError("bplist.cycle", object(index) + " contains itself");
            }
            if (isKey && isContainerKind(entry.kind)) {
                return makeError("bplist.dictionary.key", object(index) + ", a container, is used as a "
                                                                          "dictionary key");
            }
            return cached;
        }
        const std::uint64_t slot = m_tableOffset + index * m_offsetSize;
        const std::uint64_t start = readUnsigned(slot, m_offsetSize);
        // Stops offsets into the header, the offset table or the trailer.
        if (start < kHeaderSize || start >= m_tableOffset) {
            return makeError("bplist.offset.range",
                             "offset " + std::to_string(start) + " of " + object(index) + " " + at(slot) +
                                 " is outside the object table [8, " + std::to_string(m_tableOffset) + ")");
        }
        auto doc = parse(index, start, isKey);
        if (!doc) {
            return doc;
        }
        m_docOf[static_cast<std::size_t>(index)] = *doc;
        return doc;
    }

    static bool isContainerKind(Kind kind) {
        return kind == Kind::Array || kind == Kind::Set || kind == Kind::Dictionary;
    }

    // Reads the object at `start` with the format's per-object rules (decodeHead, decodeValue), adding the
    // reader's own: no container as a key, no overlapping objects, the payload and depth limits, and text
    // checked as it is copied.
    [[gnu::always_inline]] Expected<ObjectIndex> parse(std::uint64_t index, std::uint64_t start, bool isKey) {
        // Stops containers as keys: nothing can hash or compare them, and libraries that assumed string keys
        // were broken by it.
        if (isKey && detail::isContainerMarker(byteAt(start))) [[unlikely]] {
            return makeError("bplist.dictionary.key",
                             object(index) + " " + at(start) + ", a container, is used as a dictionary key");
        }
        detail::ObjectHead head;
        if (const auto fault = detail::decodeHead(m_area, start, head); fault != detail::ObjectFault::None)
            [[unlikely]] {
            return detail::objectError(fault, m_area, index, start, head);
        }
        Entry entry;
        entry.kind = head.item.kind;
        switch (head.item.kind) {
        case Kind::Data:
        case Kind::String:
            if (auto ok = claim(index, start, head.end); !ok) [[unlikely]] {
                return Unexpected{ok.error()};
            }
            return appendBytes(index, start, head.item);
        case Kind::Array:
        case Kind::Set:
        case Kind::Dictionary:
            // Stops nesting deeper than the caller allows (and any stack the walk would need for it).
            if (m_stack.size() + 1 > m_limits.maxDepth) [[unlikely]] {
                return makeError("bplist.limit.depth", object(index) + " " + at(start) +
                                                           " is nested deeper than " +
                                                           std::to_string(m_limits.maxDepth) + " levels");
            }
            if (auto ok = claim(index, start, head.end); !ok) [[unlikely]] {
                return Unexpected{ok.error()};
            }
            return appendContainer(index, head.item);
        case Kind::Null:
            break;
        case Kind::Boolean:
            entry.payload = head.marker == marker::kTrue ? 1 : 0;
            break;
        case Kind::Integer:
            if (auto ok = claim(index, start, head.end); !ok) [[unlikely]] {
                return Unexpected{ok.error()};
            }
            if (const auto fault = detail::decodeInteger(m_bytes.data(), head);
                fault != detail::ObjectFault::None) [[unlikely]] {
                return detail::objectError(fault, m_area, index, start, head);
            }
            return append(
                detail::integerEntry(Integer{head.item.payload, head.item.isNegative, head.item.isWide}));
        case Kind::Real:
        case Kind::Date:
            detail::decodeRealBits(m_bytes.data(), head);
            if (head.item.kind == Kind::Date) {
                entry.payload = head.item.payload;
            } else if (head.item.isFloat32) {
                const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(head.item.payload));
                entry = detail::realEntry(static_cast<double>(value), true);
            } else {
                entry = detail::realEntry(std::bit_cast<double>(head.item.payload), false);
            }
            break;
        case Kind::Uid:
            if (auto ok = claim(index, start, head.end); !ok) [[unlikely]] {
                return Unexpected{ok.error()};
            }
            if (const auto fault = detail::decodeUid(m_bytes.data(), head);
                fault != detail::ObjectFault::None) [[unlikely]] {
                return detail::objectError(fault, m_area, index, start, head);
            }
            entry.payload = head.item.payload;
            return append(entry);
        }
        if (auto ok = claim(index, start, head.end); !ok) [[unlikely]] {
            return Unexpected{ok.error()};
        }
        return append(entry);
    }

    Expected<ObjectIndex> appendBytes(std::uint64_t index, std::uint64_t start, const ViewItem& item) {
        const std::byte* source = m_bytes.data() + item.payload;
        Entry entry;
        entry.kind = item.kind;
        entry.payload = m_payload.size();
        if (!item.isUtf16) {
            if (auto ok = addPayload(index, start, item.count); !ok) {
                return Unexpected{ok.error()};
            }
            const auto* text = reinterpret_cast<const char*>(source);
            if (item.kind == Kind::String &&
                !unicode::isAscii(std::string_view(text, static_cast<std::size_t>(item.count)))) {
                return makeError("bplist.string.non-ascii",
                                 object(index) + " " + at(start) +
                                     " is an ASCII string holding a byte above 0x7F");
            }
            m_payload.insert(m_payload.end(), text, text + item.count);
        } else {
            if (!unicode::appendUtf16BeAsUtf8(source, static_cast<std::size_t>(item.count), m_payload)) {
                return makeError("bplist.string.surrogate",
                                 object(index) + " " + at(start) +
                                     " is a UTF-16 string with an unpaired surrogate");
            }
            if (auto ok = addPayload(index, start, m_payload.size() - entry.payload); !ok) {
                return Unexpected{ok.error()};
            }
        }
        entry.count = static_cast<std::uint32_t>(m_payload.size() - entry.payload);
        return append(entry);
    }

    ObjectIndex appendContainer(std::uint64_t index, const ViewItem& item) {
        const bool isDictionary = item.kind == Kind::Dictionary;
        const std::uint64_t total = isDictionary ? item.count * 2 : item.count;
        Entry entry;
        entry.kind = item.kind;
        entry.count = static_cast<std::uint32_t>(item.count);
        entry.payload = m_refs.size();
        entry.flags = detail::kContainerOpen;
        m_refs.resize(m_refs.size() + static_cast<std::size_t>(total));
        const ObjectIndex doc = append(entry);
        m_stack.push_back(Frame{item.payload, entry.payload, index, doc, static_cast<std::uint32_t>(total), 0,
                                isDictionary});
        return doc;
    }

    std::span<const std::byte> m_bytes;
    const ReaderLimits& m_limits;

    detail::ObjectArea m_area;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_numObjects = 0;
    std::uint64_t m_topObject = 0;
    std::uint64_t m_tableOffset = 0;

    std::vector<ObjectIndex> m_docOf; // per file object: its document index, or kNotRead
    std::vector<Frame> m_stack;       // containers whose references are being read, root first
    std::uint64_t m_claimed = 0;
    std::uint64_t m_payloadBytes = 0;

    std::vector<Entry> m_entries;
    std::vector<char> m_payload;
    std::vector<ObjectIndex> m_refs;
};

} // namespace

Expected<Document> readBinaryPlist(std::span<const std::byte> bytes, const ReaderLimits& limits) {
    return Reader(bytes, limits).read();
}

} // namespace platform::plist
