// The bplist00 writer: numbers the objects depth-first from the root (uniquing equal scalars), then writes
// the objects, the offset table and the trailer.
#include "platform/plist/binary_writer.h"

#include "platform/plist/binary_emitter.h"
#include "platform/plist/binary_markers.h"
#include "platform/plist/binary_widths.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace platform::plist {

namespace {

using detail::BinaryEmitter;
using detail::kHeaderSize;
using detail::kTrailerSize;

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
            return writeTable(true);
        }
        number();
        return writeTable(false);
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

    // The most bytes object `index` takes, for BinaryEmitter::ensure.
    [[nodiscard]] std::size_t maxBytes(ObjectIndex index) const {
        switch (m_doc.kind(index)) {
        case Kind::Data:
            return BinaryEmitter::kMaxCountedHeadBytes + m_doc.data(index).size();
        case Kind::String:
            return BinaryEmitter::maxTextBytes(m_doc.string(index).size());
        case Kind::Array:
        case Kind::Set:
        case Kind::Dictionary:
            return 0; // openContainer ensures its own room
        default:
            return BinaryEmitter::kMaxScalarBytes;
        }
    }

    void putObject(BinaryEmitter& emit, ObjectIndex index) {
        emit.ensure(maxBytes(index));
        switch (m_doc.kind(index)) {
        case Kind::Null:
            emit.putNull();
            break;
        case Kind::Boolean:
            emit.putBoolean(m_doc.boolean(index));
            break;
        case Kind::Integer: {
            const Integer value = m_doc.integer(index);
            emit.putInteger(value.bits, value.isNegative, value.isWide);
            break;
        }
        case Kind::Real: {
            const Real value = m_doc.real(index);
            emit.putReal(value.value, value.isFloat32);
            break;
        }
        case Kind::Date:
            emit.putDate(m_doc.date(index));
            break;
        case Kind::Data: {
            const auto bytes = m_doc.data(index);
            emit.putData(bytes.data(), bytes.size());
            break;
        }
        case Kind::String:
            emit.putString(m_doc.string(index));
            break;
        case Kind::Uid:
            emit.putUid(m_doc.uid(index));
            break;
        case Kind::Array:
            putReferences(emit, marker::Type::Array, m_doc.array(index), m_doc.array(index).size());
            break;
        case Kind::Set:
            putReferences(emit, marker::Type::Set, m_doc.set(index), m_doc.set(index).size());
            break;
        case Kind::Dictionary:
            putReferences(emit, marker::Type::Dictionary, m_doc.children(index), m_doc.count(index));
            break;
        }
    }

    void putReferences(BinaryEmitter& emit, marker::Type type, std::span<const ObjectIndex> children,
                       std::size_t count) {
        std::size_t at = emit.openContainer(type, count, children.size(), m_refSize);
        for (const ObjectIndex child : children) {
            emit.putReferenceAt(at, m_fileOf[child], m_refSize);
            at += m_refSize;
        }
    }

    std::vector<std::byte> writeTable(bool onlyNull) {
        const std::uint64_t count = m_order.size();
        m_refSize = widthFor(count);
        BinaryEmitter emit(kHeaderSize + m_doc.storageBytes() / 2 + count * 4 + kTrailerSize);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(count);
        for (const ObjectIndex index : m_order) {
            offsets.push_back(emit.position());
            if (onlyNull) {
                emit.ensure(1);
                emit.putNull();
            } else {
                putObject(emit, index);
            }
        }
        return emit.finish(offsets, m_refSize);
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
};

} // namespace

std::vector<std::byte> writeBinaryPlist(const Document& document) {
    return Writer(document).write();
}

} // namespace platform::plist
