// The bplist00 writer: numbers the objects depth-first from the root (uniquing equal scalars), then writes
// the objects, the offset table and the trailer.
#include "platform/plist/binary_writer.h"

#include "platform/plist/binary_widths.h"
#include "platform/plist/unicode.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace platform::plist {

namespace {

constexpr std::uint32_t kUnassigned = UINT32_MAX;

std::uint64_t hashBytes(const char* bytes, std::size_t size, std::uint64_t seed) {
    std::uint64_t h = seed ^ (size * 0x9E3779B97F4A7C15ULL);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0x100000001B3ULL;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    if (size > i) {
        std::memcpy(&tail, bytes + i, size - i);
    }
    return mixHash(h ^ tail);
}

class Writer {
public:
    explicit Writer(const Document& document) : m_doc(document) {}

    std::vector<std::byte> write() {
        if (m_doc.size() == 0) {
            // Nothing to hold the root: write the one value that stands for nothing.
            m_order.push_back(0);
            writeTable(true);
            return std::move(m_out);
        }
        number();
        writeTable(false);
        return std::move(m_out);
    }

private:
    // Whether the object is uniqued by value. Apple's writer shares equal strings, numbers, data and dates,
    // and its Booleans and null are single instances, so each of those is written once; UIDs and containers
    // are shared only when they are the same object (here, the same index).
    static bool isUniqued(Kind kind) {
        return kind != Kind::Uid && kind != Kind::Array && kind != Kind::Set && kind != Kind::Dictionary;
    }

    [[nodiscard]] std::uint64_t hashOf(ObjectIndex index) const {
        const Kind kind = m_doc.kind(index);
        const std::uint64_t seed = static_cast<std::uint64_t>(kind) << 56;
        switch (kind) {
        case Kind::String: {
            const std::string_view text = m_doc.string(index);
            return hashBytes(text.data(), text.size(), seed);
        }
        case Kind::Data: {
            const auto bytes = m_doc.data(index);
            return hashBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size(), seed);
        }
        case Kind::Integer: {
            const Integer value = m_doc.integer(index);
            return mixHash(seed ^ value.bits ^ (value.isNegative ? 0x1000 : 0) ^ (value.isWide ? 0x2000 : 0) ^
                           (value.bits >> 60));
        }
        case Kind::Real: {
            const Real value = m_doc.real(index);
            return mixHash(seed ^ std::bit_cast<std::uint64_t>(value.value) ^ (value.isFloat32 ? 0x5555 : 0));
        }
        case Kind::Date:
            return mixHash(seed ^ std::bit_cast<std::uint64_t>(m_doc.date(index)));
        default:
            return mixHash(seed ^ (m_doc.boolean(index) ? 1 : 0));
        }
    }

    [[nodiscard]] bool sameValue(ObjectIndex a, ObjectIndex b) const {
        const Kind kind = m_doc.kind(a);
        if (kind != m_doc.kind(b)) {
            return false;
        }
        switch (kind) {
        case Kind::String:
            return m_doc.string(a) == m_doc.string(b);
        case Kind::Data: {
            const auto x = m_doc.data(a);
            const auto y = m_doc.data(b);
            return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
        }
        case Kind::Integer:
            return m_doc.integer(a) == m_doc.integer(b);
        case Kind::Real: {
            // Bit patterns, so that 0.0 and -0.0 stay apart and a NaN matches only itself.
            const Real x = m_doc.real(a);
            const Real y = m_doc.real(b);
            return x.isFloat32 == y.isFloat32 &&
                   std::bit_cast<std::uint64_t>(x.value) == std::bit_cast<std::uint64_t>(y.value);
        }
        case Kind::Date:
            return std::bit_cast<std::uint64_t>(m_doc.date(a)) == std::bit_cast<std::uint64_t>(m_doc.date(b));
        default:
            return m_doc.boolean(a) == m_doc.boolean(b); // Boolean, or Null (always false)
        }
    }

    // The file index of an equal value already numbered, or kUnassigned after recording `index` as the
    // representative of its value. Open addressing over a power-of-two table at most half full; each slot
    // keeps 32 bits of the hash so that most probes settle without touching the document.
    std::uint32_t findOrInsertValue(ObjectIndex index, std::uint32_t fileIndex) {
        const std::uint64_t hash = hashOf(index);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t mask = m_slots.size() - 1;
        std::size_t slot = static_cast<std::size_t>(hash) & mask;
        while (m_slots[slot].index != kUnassigned) {
            const Slot& other = m_slots[slot];
            if (other.tag == tag && sameValue(index, other.index)) {
                return m_fileOf[other.index];
            }
            slot = (slot + 1) & mask;
        }
        m_slots[slot] = Slot{tag, index};
        m_fileOf[index] = fileIndex;
        return kUnassigned;
    }

    // Gives `index` a file index unless it has one; returns whether it is a container met for the first time.
    bool assign(ObjectIndex index) {
        if (m_fileOf[index] != kUnassigned) {
            return false;
        }
        const Kind kind = m_doc.kind(index);
        const auto fileIndex = static_cast<std::uint32_t>(m_order.size());
        if (isUniqued(kind)) {
            const std::uint32_t existing = findOrInsertValue(index, fileIndex);
            if (existing != kUnassigned) {
                m_fileOf[index] = existing;
                return false;
            }
        } else {
            m_fileOf[index] = fileIndex;
        }
        m_order.push_back(index);
        return kind == Kind::Array || kind == Kind::Set || kind == Kind::Dictionary;
    }

    // Numbers the objects reachable from the root in depth-first pre-order, children in stored order (a
    // dictionary's keys, then its values), as Apple's writer flattens a property list. Each document object
    // is numbered once, which is also what makes a cycle harmless here.
    void number() {
        const std::size_t size = m_doc.size();
        m_fileOf.assign(size, kUnassigned);
        std::size_t uniqued = 0;
        for (ObjectIndex i = 0; i < size; ++i) {
            uniqued += isUniqued(m_doc.kind(i)) ? 1 : 0;
        }
        m_slots.assign(std::bit_ceil(uniqued * 2 + 2), Slot{});
        m_order.reserve(size);

        std::vector<std::pair<ObjectIndex, std::size_t>> stack;
        if (assign(m_doc.root())) {
            stack.emplace_back(m_doc.root(), 0);
        }
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const auto children = m_doc.children(node);
            if (next == children.size()) {
                stack.pop_back();
                continue;
            }
            const ObjectIndex child = children[next++];
            if (assign(child)) {
                stack.emplace_back(child, 0);
            }
        }
    }

    std::byte* grow(std::size_t n) {
        const std::size_t at = m_out.size();
        m_out.resize(at + n);
        return m_out.data() + at;
    }

    static void putBigEndian(std::byte* at, std::uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            at[i] = static_cast<std::byte>(value >> (8 * (width - 1 - i)));
        }
    }

    void putMarker(std::uint8_t marker) { m_out.push_back(static_cast<std::byte>(marker)); }

    // A marker with its count: in the low nibble below 15, else nibble 0xF and an integer object.
    void putCounted(std::uint8_t type, std::uint64_t count) {
        if (count < 15) {
            putMarker(static_cast<std::uint8_t>(type | count));
            return;
        }
        putMarker(static_cast<std::uint8_t>(type | 0x0F));
        putUnsignedInteger(count);
    }

    void putUnsignedInteger(std::uint64_t value) {
        const unsigned width = widthFor(value);
        putMarker(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
        putBigEndian(grow(width), value, width);
    }

    void putInteger(const Integer& value) {
        if (value.isWide || (!value.isNegative && (value.bits >> 63) != 0)) {
            putMarker(0x14);
            std::byte* at = grow(16);
            putBigEndian(at, value.isNegative ? UINT64_MAX : 0, 8);
            putBigEndian(at + 8, value.bits, 8);
        } else if (value.isNegative || value.bits > 0xFFFFFFFF) {
            putMarker(0x13);
            putBigEndian(grow(8), value.bits, 8);
        } else {
            putUnsignedInteger(value.bits);
        }
    }

    void putObject(ObjectIndex index) {
        switch (m_doc.kind(index)) {
        case Kind::Null:
            putMarker(0x00);
            break;
        case Kind::Boolean:
            putMarker(m_doc.boolean(index) ? 0x09 : 0x08);
            break;
        case Kind::Integer:
            putInteger(m_doc.integer(index));
            break;
        case Kind::Real: {
            const Real value = m_doc.real(index);
            if (value.isFloat32) {
                putMarker(0x22);
                putBigEndian(grow(4), std::bit_cast<std::uint32_t>(static_cast<float>(value.value)), 4);
            } else {
                putMarker(0x23);
                putBigEndian(grow(8), std::bit_cast<std::uint64_t>(value.value), 8);
            }
            break;
        }
        case Kind::Date:
            putMarker(0x33);
            putBigEndian(grow(8), std::bit_cast<std::uint64_t>(m_doc.date(index)), 8);
            break;
        case Kind::Data: {
            const auto bytes = m_doc.data(index);
            putCounted(0x40, bytes.size());
            if (!bytes.empty()) {
                std::memcpy(grow(bytes.size()), bytes.data(), bytes.size());
            }
            break;
        }
        case Kind::String: {
            const std::string_view text = m_doc.string(index);
            if (unicode::isAscii(text)) {
                putCounted(0x50, text.size());
                if (!text.empty()) {
                    std::memcpy(grow(text.size()), text.data(), text.size());
                }
            } else {
                putCounted(0x60, unicode::utf16Length(text));
                unicode::appendUtf8AsUtf16Be(text, m_out);
            }
            break;
        }
        case Kind::Uid: {
            const std::uint32_t value = m_doc.uid(index);
            const unsigned width = widthFor(value);
            putMarker(static_cast<std::uint8_t>(0x80 | (width - 1)));
            putBigEndian(grow(width), value, width);
            break;
        }
        case Kind::Array:
            putReferences(0xA0, m_doc.array(index), m_doc.array(index).size());
            break;
        case Kind::Set:
            putReferences(0xC0, m_doc.set(index), m_doc.set(index).size());
            break;
        case Kind::Dictionary:
            putReferences(0xD0, m_doc.children(index), m_doc.count(index));
            break;
        }
    }

    void putReferences(std::uint8_t type, std::span<const ObjectIndex> children, std::size_t count) {
        putCounted(type, count);
        std::byte* at = grow(children.size() * m_refSize);
        for (const ObjectIndex child : children) {
            putBigEndian(at, m_fileOf[child], m_refSize);
            at += m_refSize;
        }
    }

    void writeTable(bool onlyNull) {
        const std::uint64_t count = m_order.size();
        m_refSize = widthFor(count);
        m_out.reserve(8 + m_doc.storageBytes() / 2 + count * 4 + 32);
        std::memcpy(grow(8), "bplist00", 8);

        std::vector<std::uint64_t> offsets;
        offsets.reserve(count);
        for (const ObjectIndex index : m_order) {
            offsets.push_back(m_out.size());
            if (onlyNull) {
                putMarker(0x00);
            } else {
                putObject(index);
            }
        }

        const std::uint64_t tableOffset = m_out.size();
        const unsigned offsetSize = widthFor(tableOffset);
        std::byte* at = grow(count * offsetSize);
        for (const std::uint64_t offset : offsets) {
            putBigEndian(at, offset, offsetSize);
            at += offsetSize;
        }

        std::byte* trailer = grow(32); // zero-filled: 5 unused bytes and sortVersion 0
        trailer[6] = static_cast<std::byte>(offsetSize);
        trailer[7] = static_cast<std::byte>(m_refSize);
        putBigEndian(trailer + 8, count, 8);
        putBigEndian(trailer + 16, 0, 8); // the root is always object 0
        putBigEndian(trailer + 24, tableOffset, 8);
    }

    const Document& m_doc;
    std::vector<std::uint32_t> m_fileOf; // per document object: its file index
    std::vector<ObjectIndex> m_order;    // per file index: the document object written there
    struct Slot {
        std::uint32_t tag = 0;
        ObjectIndex index = kUnassigned;
    };
    std::vector<Slot> m_slots; // value-uniquing table of representative document objects
    unsigned m_refSize = 1;
    std::vector<std::byte> m_out;
};

} // namespace

std::vector<std::byte> writeBinaryPlist(const Document& document) {
    return Writer(document).write();
}

} // namespace platform::plist
