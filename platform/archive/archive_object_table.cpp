// ArchiveObjectTable: interns an archive's scalars while it is gathered, then writes the whole tree as
// bplist00 in one depth-first walk, patching each container's references as its children are placed.
#include "platform/archive/archive_object_table.h"

#include "platform/archive/equal_bytes.h"
#include "platform/plist/binary_emitter.h"
#include "platform/plist/binary_markers.h"
#include "platform/plist/binary_widths.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {
namespace {

using plist::mixHash;
using plist::widthFor;

constexpr std::uint32_t kUnplaced = UINT32_MAX;

constexpr std::uint8_t kStringAscii = 1;
constexpr std::uint8_t kIntegerNegative = 1;
constexpr std::uint8_t kIntegerWide = 2;
constexpr std::uint8_t kRealFloat32 = 1;

std::uint64_t loadWord(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    return word;
}

// The 1 to 7 bytes at `bytes` as one word, read in fixed-size pieces: a copy of variable length into a
// word stalls the load that follows it. Overlapping pieces are fine here (the same bytes give the same
// word), and every byte lands in the word, so an OR of it still shows any byte with its top bit set.
std::uint64_t loadShort(const char* bytes, std::size_t size) {
    if (size >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + size - 4, 4);
        return first | (std::uint64_t{last} << 32);
    }
    if (size == 0) {
        return 0;
    }
    const auto byteAt = [bytes](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(bytes[i])};
    };
    return byteAt(0) | (byteAt(size / 2) << 8) | (byteAt(size - 1) << 16);
}

// A hash of the bytes and the OR of all of them (its top bits say whether any byte is not ASCII), in one
// pass over texts that are mostly short.
struct ByteSummary {
    std::uint64_t hash = 0;
    std::uint64_t orBits = 0;
};

ByteSummary summarize(const char* bytes, std::size_t size, std::uint64_t seed) {
    std::uint64_t h = seed ^ (size * 0x9E3779B97F4A7C15ULL);
    std::uint64_t orBits = 0;
    if (size < 8) {
        const std::uint64_t word = loadShort(bytes, size);
        return ByteSummary{mixHash(h ^ word), word};
    }
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t word = loadWord(bytes + i);
        orBits |= word;
        h = (h ^ word) * 0x100000001B3ULL;
        h ^= h >> 29;
    }
    if (i < size) {
        // The last eight bytes, overlapping the words already taken.
        const std::uint64_t word = loadWord(bytes + size - 8);
        orBits |= word;
        h ^= word * 0xC2B2AE3D27D4EB4FULL;
    }
    return ByteSummary{mixHash(h), orBits};
}

std::uint64_t seedFor(std::uint8_t kind) {
    return static_cast<std::uint64_t>(kind + 1) * 0x9E3779B97F4A7C15ULL;
}

} // namespace

ArchiveObjectTable::ArchiveObjectTable() {
    m_tables->slots.assign(256, Slot{UINT32_MAX, UINT32_MAX});
}

bool ArchiveObjectTable::sameValue(const Value& stored, const Value& candidate, const char* bytes) const {
    if (stored.kind != candidate.kind || stored.flags != candidate.flags || stored.size != candidate.size) {
        return false;
    }
    if (candidate.kind == ValueKind::String || candidate.kind == ValueKind::Data) {
        return equalBytes(m_tables->bytes.data() + stored.payload, bytes, candidate.size);
    }
    return stored.payload == candidate.payload;
}

void ArchiveObjectTable::grow() {
    // The occupied slots are gathered at the front, then the table doubles where it stands (its capacity is
    // usually there already, kept from an earlier archive) and takes them back. Empty slots are all ones.
    std::size_t occupied = 0;
    for (std::size_t i = 0; i < m_tables->slots.size(); ++i) {
        if (m_tables->slots[i].id != UINT32_MAX) {
            m_tables->slots[occupied++] = m_tables->slots[i];
        }
    }
    const std::size_t size = m_tables->slots.size() * 2;
    m_tables->slots.resize(size);
    m_tables->slotScratch.assign(m_tables->slots.begin(),
                                 m_tables->slots.begin() + static_cast<std::ptrdiff_t>(occupied));
    std::memset(static_cast<void*>(m_tables->slots.data()), 0xFF, size * sizeof(Slot));
    const std::size_t mask = size - 1;
    for (const Slot& slot : m_tables->slotScratch) {
        std::size_t at = slot.hash & mask;
        while (m_tables->slots[at].id != UINT32_MAX) {
            at = (at + 1) & mask;
        }
        m_tables->slots[at] = slot;
    }
}

// The values are built field by field where they are stored: a Value passed whole goes through the stack,
// and the partial writes and the wide read back stall the store on every value.
ArchiveObjectTable::ValueId ArchiveObjectTable::appendBytes(ValueKind kind, std::uint8_t flags,
                                                            std::uint32_t hash, const char* bytes,
                                                            std::uint32_t size) {
    const auto id = static_cast<ValueId>(m_tables->values.size());
    Value& value = m_tables->values.emplace_back();
    value.payload = m_tables->bytes.size();
    value.size = size;
    value.hash = hash;
    value.kind = kind;
    value.flags = flags;
    m_tables->bytes.insert(m_tables->bytes.end(), bytes, bytes + size);
    if (kind == ValueKind::String && (flags & kStringAscii) == 0) {
        m_valueBytesBound += 10 + std::uint64_t{size} * 2; // UTF-16: at most two bytes per byte
    } else {
        m_valueBytesBound += 1 + (size < 15 ? 0 : 1 + widthFor(size)) + size;
    }
    return id;
}

ArchiveObjectTable::ValueId ArchiveObjectTable::appendScalar(ValueKind kind, std::uint8_t flags,
                                                             std::uint64_t bits) {
    const auto id = static_cast<ValueId>(m_tables->values.size());
    Value& value = m_tables->values.emplace_back();
    value.payload = bits;
    value.size = 0;
    value.hash = static_cast<std::uint32_t>(mixHash(seedFor(static_cast<std::uint8_t>(kind)) ^ bits ^ flags));
    value.kind = kind;
    value.flags = flags;
    // The 16-byte integer and its marker at most; 9 bytes for the others.
    m_valueBytesBound += kind == ValueKind::Integer ? 17 : 9;
    return id;
}

ArchiveObjectTable::ValueId ArchiveObjectTable::internString(std::string_view utf8) {
    const ByteSummary summary = summarize(utf8.data(), utf8.size(), seedFor(0));
    Value value;
    value.kind = ValueKind::String;
    value.size = static_cast<std::uint32_t>(utf8.size());
    value.flags = (summary.orBits & 0x8080808080808080ULL) == 0 ? kStringAscii : 0;
    value.hash = static_cast<std::uint32_t>(summary.hash);
    std::size_t mask = m_tables->slots.size() - 1;
    std::size_t at = value.hash & mask;
    while (m_tables->slots[at].id != UINT32_MAX) {
        const Slot& slot = m_tables->slots[at];
        if (slot.hash == value.hash && sameValue(m_tables->values[slot.id], value, utf8.data())) {
            return slot.id;
        }
        at = (at + 1) & mask;
    }
    const ValueId id = appendBytes(value.kind, value.flags, value.hash, utf8.data(), value.size);
    m_tables->slots[at] = Slot{value.hash, id};
    if (++m_internedCount * 2 > m_tables->slots.size()) {
        grow();
    }
    return id;
}

ArchiveObjectTable::ValueId ArchiveObjectTable::addString(std::string_view utf8) {
    const ByteSummary summary = summarize(utf8.data(), utf8.size(), seedFor(0));
    return appendBytes(ValueKind::String, (summary.orBits & 0x8080808080808080ULL) == 0 ? kStringAscii : 0,
                       static_cast<std::uint32_t>(summary.hash), utf8.data(),
                       static_cast<std::uint32_t>(utf8.size()));
}

ArchiveObjectTable::ValueId ArchiveObjectTable::addData(std::span<const std::byte> bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    return appendBytes(ValueKind::Data, 0,
                       static_cast<std::uint32_t>(summarize(data, bytes.size(), seedFor(1)).hash), data,
                       static_cast<std::uint32_t>(bytes.size()));
}

ArchiveObjectTable::ValueId ArchiveObjectTable::addInteger(plist::Integer integer) {
    // The same normal form the general document keeps: a negative value has its top bit set, and a value
    // above INT64_MAX can only be stored wide.
    integer.isNegative = integer.isNegative && (integer.bits >> 63) != 0;
    if (!integer.isNegative && (integer.bits >> 63) != 0) {
        integer.isWide = true;
    }
    return appendScalar(ValueKind::Integer,
                        static_cast<std::uint8_t>((integer.isNegative ? kIntegerNegative : 0) |
                                                  (integer.isWide ? kIntegerWide : 0)),
                        integer.bits);
}

ArchiveObjectTable::ValueId ArchiveObjectTable::addReal(double real, bool isFloat32) {
    return appendScalar(ValueKind::Real, isFloat32 ? kRealFloat32 : 0, std::bit_cast<std::uint64_t>(real));
}

ArchiveObjectTable::ValueId ArchiveObjectTable::addBoolean(bool boolean) {
    // Only two values exist, and records hold many: each is stored once, which is what merging equal
    // values would make of them anyway.
    ValueId& id = m_booleanIds[boolean ? 1 : 0];
    if (id == UINT32_MAX) {
        id = appendScalar(ValueKind::Boolean, 0, boolean ? 1 : 0);
    }
    return id;
}

const char* ArchiveObjectTable::bytesOf(const Value& value) const {
    return value.kind == ValueKind::String || value.kind == ValueKind::Data
               ? m_tables->bytes.data() + value.payload
               : nullptr;
}

void ArchiveObjectTable::canonicalize() {
    const std::size_t n = m_tables->values.size();
    // Buckets of about 2,048 values by the hash's top bits; each bucket's table (the hash's low bits) then
    // stays in the first-level cache. A stable scatter keeps ids rising within a bucket, so the first of
    // equal values is the one the others map to.
    unsigned bits = 0;
    while ((n >> bits) > 2048 && bits < 20) {
        ++bits;
    }
    const std::size_t buckets = std::size_t{1} << bits;
    const auto bucketOf = [bits](std::uint32_t hash) -> std::size_t {
        return bits == 0 ? 0 : hash >> (32 - bits);
    };
    m_tables->bucketStart.assign(buckets + 1, 0);
    for (const Value& value : m_tables->values) {
        ++m_tables->bucketStart[bucketOf(value.hash) + 1];
    }
    std::size_t largest = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        largest = std::max<std::size_t>(largest, m_tables->bucketStart[b + 1]);
        m_tables->bucketStart[b + 1] += m_tables->bucketStart[b];
    }
    // Each value's hash goes into the scatter with its id (in the slot list, free while the table is not
    // growing): the bucket pass then reads a value only when hashes match, which in a table larger than the
    // cache saves a miss for nearly every value.
    std::vector<Slot>& byBucket = m_tables->slotScratch;
    byBucket.resize(n);
    m_tables->canonical.resize(n);
    {
        // The writer's per-value table is free until it writes, and serves as the scatter cursor here.
        std::vector<std::uint32_t>& cursor = m_tables->fileOf;
        cursor.assign(m_tables->bucketStart.begin(), m_tables->bucketStart.end() - 1);
        for (ValueId id = 0; id < n; ++id) {
            const std::uint32_t hash = m_tables->values[id].hash;
            byBucket[cursor[bucketOf(hash)]++] = Slot{hash, id};
        }
    }
    m_tables->bucketSlots.resize(std::bit_ceil(std::max<std::size_t>(16, largest * 2)));
    m_distinctValues = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint32_t begin = m_tables->bucketStart[b];
        const std::uint32_t end = m_tables->bucketStart[b + 1];
        if (begin == end) {
            continue;
        }
        const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, std::size_t{end - begin} * 2));
        std::memset(static_cast<void*>(m_tables->bucketSlots.data()), 0xFF, size * sizeof(Slot));
        const std::size_t mask = size - 1;
        for (std::uint32_t k = begin; k < end; ++k) {
            const Slot item = byBucket[k];
            const ValueId id = item.id;
            std::size_t at = item.hash & mask;
            ValueId found = id;
            while (m_tables->bucketSlots[at].id != UINT32_MAX) {
                const Slot& slot = m_tables->bucketSlots[at];
                if (slot.hash == item.hash) {
                    const Value& value = m_tables->values[id];
                    if (sameValue(m_tables->values[slot.id], value, bytesOf(value))) {
                        found = slot.id;
                        break;
                    }
                }
                at = (at + 1) & mask;
            }
            if (found == id) {
                m_tables->bucketSlots[at] = item;
                ++m_distinctValues;
            }
            m_tables->canonical[id] = found;
        }
    }
}

ArchiveObjectTable::Node ArchiveObjectTable::addArray(std::span<const Node> elements) {
    const auto index = static_cast<std::uint32_t>(m_tables->arrays.size());
    m_tables->arrays.push_back(Run{static_cast<std::uint32_t>(m_tables->arrayElements.size()),
                                   static_cast<std::uint32_t>(elements.size())});
    for (const Node& element : elements) {
        m_uidNodes += element.kind == NodeKind::Uid ? 1 : 0;
    }
    m_tables->arrayElements.insert(m_tables->arrayElements.end(), elements.begin(), elements.end());
    return Node{NodeKind::Array, index};
}

std::uint32_t ArchiveObjectTable::reserveDictionary() {
    m_tables->dictionaries.push_back(Run{});
    return static_cast<std::uint32_t>(m_tables->dictionaries.size() - 1);
}

void ArchiveObjectTable::fillDictionary(std::uint32_t dictionary, std::span<const Entry> entries) {
    m_tables->dictionaries[dictionary] =
        Run{static_cast<std::uint32_t>(m_tables->entries.size()), static_cast<std::uint32_t>(entries.size())};
    for (const Entry& entry : entries) {
        m_uidNodes += entry.value.kind == NodeKind::Uid ? 1 : 0;
    }
    m_tables->entries.insert(m_tables->entries.end(), entries.begin(), entries.end());
}

std::uint64_t ArchiveObjectTable::objectCountBound() const {
    // Every value, UID, array and dictionary gathered is reachable from the root, and each is one object of
    // the file, plus `$objects` itself. (write() checks this and starts over if it ever does not hold.)
    return m_distinctValues + m_uidNodes + m_tables->arrays.size() + m_tables->dictionaries.size() + 1;
}

std::size_t ArchiveObjectTable::byteSizeBound(unsigned refWidth) const {
    const std::uint64_t references = m_tables->arrayElements.size() +
                                     2 * std::uint64_t{m_tables->entries.size()} + m_tables->objects.size();
    const std::uint64_t containers = m_tables->arrays.size() + m_tables->dictionaries.size() + 1;
    const std::uint64_t objects =
        8 + m_valueBytesBound + 5 * m_uidNodes + 10 * containers + references * refWidth;
    return objects + objectCountBound() * widthFor(objects) + 32;
}

// One walk over the tree, writing each object when it is first reached, which is the depth-first order the
// file keeps. A container's references take the space right after its marker and are filled in as its
// children are placed. The reference width is a constant of each instance: a reference is then a single
// store, and there is one per object and entry.
template <unsigned RefWidth> class ArchiveObjectTable::Emitter {
public:
    explicit Emitter(ArchiveObjectTable& table)
        : m_table(table), m_fileOf(table.m_tables->fileOf), m_offsets(table.m_tables->offsets),
          m_emit(table.byteSizeBound(RefWidth)) {
        m_fileOf.assign(table.m_tables->values.size(), kUnplaced);
        m_offsets.clear();
        m_offsets.reserve(table.objectCountBound());
    }

    std::uint64_t run(std::uint32_t root) {
        placeDictionary(root);
        return m_offsets.size();
    }

    std::vector<std::byte> finish() { return m_emit.finish(m_offsets, RefWidth); }

private:
    std::uint32_t beginObject() {
        m_offsets.push_back(m_emit.position());
        return static_cast<std::uint32_t>(m_offsets.size() - 1);
    }

    std::uint32_t placeValue(ValueId id) {
        id = m_table.m_tables->canonical[id];
        if (m_fileOf[id] != kUnplaced) {
            return m_fileOf[id];
        }
        const std::uint32_t index = beginObject();
        m_fileOf[id] = index;
        const Value& value = m_table.m_tables->values[id];
        m_emit.ensure(std::max(plist::detail::BinaryEmitter::kMaxScalarBytes,
                               plist::detail::BinaryEmitter::maxTextBytes(value.size)));
        switch (value.kind) {
        case ValueKind::String: {
            const std::string_view text(m_table.m_tables->bytes.data() + value.payload, value.size);
            if ((value.flags & kStringAscii) != 0) {
                m_emit.putAsciiString(text);
            } else {
                m_emit.putUtf16String(text);
            }
            break;
        }
        case ValueKind::Data:
            m_emit.putData(m_table.m_tables->bytes.data() + value.payload, value.size);
            break;
        case ValueKind::Integer:
            m_emit.putInteger(value.payload, (value.flags & kIntegerNegative) != 0,
                              (value.flags & kIntegerWide) != 0);
            break;
        case ValueKind::Real:
            m_emit.putReal(std::bit_cast<double>(value.payload), (value.flags & kRealFloat32) != 0);
            break;
        case ValueKind::Boolean:
            m_emit.putBoolean(value.payload != 0);
            break;
        }
        return index;
    }

    std::uint32_t placeUid(std::uint32_t uid) {
        const std::uint32_t index = beginObject();
        m_emit.ensure(plist::detail::BinaryEmitter::kMaxScalarBytes);
        m_emit.putUid(uid);
        return index;
    }

    void putReference(std::size_t at, std::uint32_t fileIndex) {
        m_emit.template putReferenceAt<RefWidth>(at, fileIndex);
    }

    std::uint32_t placeNode(const Node& node) {
        // An object dictionary's values are mostly UIDs and `$objects` holds mostly plain values: tested
        // first, they are branches the processor predicts rather than a jump through the table.
        if (node.kind == NodeKind::Uid) {
            return placeUid(node.payload);
        }
        if (node.kind == NodeKind::Value) {
            return placeValue(node.payload);
        }
        switch (node.kind) {
        case NodeKind::Value:
            return placeValue(node.payload);
        case NodeKind::Uid:
            return placeUid(node.payload);
        case NodeKind::Array:
            return placeArray(node.payload);
        case NodeKind::Dictionary:
            return placeDictionary(node.payload);
        case NodeKind::ObjectList:
            return placeObjectList();
        }
        return 0;
    }

    std::uint32_t placeArray(std::uint32_t array) {
        const Run run = m_table.m_tables->arrays[array];
        const std::uint32_t index = beginObject();
        const std::size_t refs =
            m_emit.openContainer(plist::marker::Type::Array, run.count, run.count, RefWidth);
        for (std::uint32_t i = 0; i < run.count; ++i) {
            putReference(refs + std::size_t{i} * RefWidth,
                         placeNode(m_table.m_tables->arrayElements[run.start + i]));
        }
        return index;
    }

    std::uint32_t placeDictionary(std::uint32_t dictionary) {
        const Run run = m_table.m_tables->dictionaries[dictionary];
        const std::uint32_t index = beginObject();
        const std::size_t refs = m_emit.openContainer(plist::marker::Type::Dictionary, run.count,
                                                      std::uint64_t{run.count} * 2, RefWidth);
        const Entry* entries = m_table.m_tables->entries.data() + run.start;
        for (std::uint32_t i = 0; i < run.count; ++i) {
            putReference(refs + std::size_t{i} * RefWidth, placeValue(entries[i].key));
        }
        const std::size_t values = refs + std::size_t{run.count} * RefWidth;
        for (std::uint32_t i = 0; i < run.count; ++i) {
            putReference(values + std::size_t{i} * RefWidth, placeNode(entries[i].value));
        }
        return index;
    }

    std::uint32_t placeObjectList() {
        const auto& objects = m_table.m_tables->objects;
        const std::uint32_t index = beginObject();
        const std::size_t refs =
            m_emit.openContainer(plist::marker::Type::Array, objects.size(), objects.size(), RefWidth);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            putReference(refs + i * RefWidth, placeNode(objects[i]));
        }
        return index;
    }

    const ArchiveObjectTable& m_table;
    std::vector<std::uint32_t>& m_fileOf; // per value: its object index in the file, once placed
    std::vector<std::uint64_t>& m_offsets;
    plist::detail::BinaryEmitter m_emit;
};

template <unsigned RefWidth> std::vector<std::byte> ArchiveObjectTable::writeWith(std::uint32_t root) {
    Emitter<RefWidth> emitter(*this);
    const std::uint64_t count = emitter.run(root);
    if (widthFor(count) != RefWidth) {
        // Something gathered was not reachable after all; the references need the width of the real count.
        return writeExact(root, widthFor(count));
    }
    return emitter.finish();
}

std::vector<std::byte> ArchiveObjectTable::writeExact(std::uint32_t root, unsigned refWidth) {
    switch (refWidth) {
    case 1:
        return writeWith<1>(root);
    case 2:
        return writeWith<2>(root);
    case 4:
        return writeWith<4>(root);
    default:
        return writeWith<8>(root);
    }
}

std::vector<std::byte> ArchiveObjectTable::write(std::uint32_t root) {
    canonicalize();
    return writeExact(root, widthFor(objectCountBound()));
}

} // namespace platform
