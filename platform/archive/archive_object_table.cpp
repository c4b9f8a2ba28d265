// ArchiveObjectTable: interns an archive's scalars while it is gathered, then writes the whole tree as
// bplist00 in one depth-first walk, patching each container's references as its children are placed.
#include "platform/archive/archive_object_table.h"

#include "platform/archive/equal_bytes.h"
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

// Code points of valid UTF-8, one at a time.
char32_t nextCodePoint(const unsigned char*& at) {
    const unsigned lead = *at++;
    if (lead < 0x80) {
        return lead;
    }
    unsigned extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else {
        extra = 3;
        cp = lead & 0x07;
    }
    for (unsigned i = 0; i < extra; ++i) {
        cp = (cp << 6) | (*at++ & 0x3F);
    }
    return cp;
}

std::uint64_t utf16Length(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    std::uint64_t units = 0;
    while (at < end) {
        units += nextCodePoint(at) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::uint64_t seedFor(std::uint8_t kind) {
    return static_cast<std::uint64_t>(kind + 1) * 0x9E3779B97F4A7C15ULL;
}

} // namespace

namespace {

// Working memory kept by each thread between archives. An archive touches a few megabytes of tables; getting
// them fresh from the allocator each time costs more (page faults, copies while growing) than the work done
// in them. Only tables up to this size are kept, so a one-off huge archive does not pin its memory.
constexpr std::size_t kRetainedBytesLimit = std::size_t{32} << 20;

} // namespace

struct ArchiveObjectTable::Spare {
    bool filled = false;
    std::vector<Value> values;
    std::vector<char> bytes;
    std::vector<Slot> slots;
    std::vector<Node> objects;
    std::vector<Run> arrays;
    std::vector<Node> arrayElements;
    std::vector<Run> dictionaries;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> fileOf;
    std::vector<std::uint64_t> offsets;
    std::vector<Slot> slotScratch;
    std::vector<ValueId> canonical;
    std::vector<std::uint32_t> bucketStart;
    std::vector<Slot> bucketSlots;
};

ArchiveObjectTable::Spare& ArchiveObjectTable::spare() {
    thread_local Spare kept;
    return kept;
}

ArchiveObjectTable::ArchiveObjectTable() {
    Spare& kept = spare();
    if (kept.filled) {
        kept.filled = false;
        m_values.swap(kept.values);
        m_bytes.swap(kept.bytes);
        m_slots.swap(kept.slots);
        m_objects.swap(kept.objects);
        m_arrays.swap(kept.arrays);
        m_arrayElements.swap(kept.arrayElements);
        m_dictionaries.swap(kept.dictionaries);
        m_entries.swap(kept.entries);
        m_fileOf.swap(kept.fileOf);
        m_offsets.swap(kept.offsets);
        m_slotScratch.swap(kept.slotScratch);
        m_canonical.swap(kept.canonical);
        m_bucketStart.swap(kept.bucketStart);
        m_bucketSlots.swap(kept.bucketSlots);
    }
    m_slots.assign(256, Slot{UINT32_MAX, UINT32_MAX});
}

ArchiveObjectTable::~ArchiveObjectTable() {
    Spare& kept = spare();
    if (kept.filled || retainedBytes() > kRetainedBytesLimit) {
        return;
    }
    const auto keep = [](auto& from, auto& to) {
        from.clear();
        to.swap(from);
    };
    keep(m_values, kept.values);
    keep(m_bytes, kept.bytes);
    keep(m_slots, kept.slots);
    keep(m_objects, kept.objects);
    keep(m_arrays, kept.arrays);
    keep(m_arrayElements, kept.arrayElements);
    keep(m_dictionaries, kept.dictionaries);
    keep(m_entries, kept.entries);
    keep(m_fileOf, kept.fileOf);
    keep(m_offsets, kept.offsets);
    keep(m_slotScratch, kept.slotScratch);
    keep(m_canonical, kept.canonical);
    keep(m_bucketStart, kept.bucketStart);
    keep(m_bucketSlots, kept.bucketSlots);
    kept.filled = true;
}

std::size_t ArchiveObjectTable::retainedBytes() const {
    const auto bytesOf = [](const auto& vector) { return vector.capacity() * sizeof(vector[0]); };
    return bytesOf(m_values) + bytesOf(m_bytes) + bytesOf(m_slots) + bytesOf(m_objects) + bytesOf(m_arrays) +
           bytesOf(m_arrayElements) + bytesOf(m_dictionaries) + bytesOf(m_entries) + bytesOf(m_fileOf) +
           bytesOf(m_offsets) + bytesOf(m_slotScratch) + bytesOf(m_canonical) + bytesOf(m_bucketStart) +
           bytesOf(m_bucketSlots);
}

bool ArchiveObjectTable::sameValue(const Value& stored, const Value& candidate, const char* bytes) const {
    if (stored.kind != candidate.kind || stored.flags != candidate.flags || stored.size != candidate.size) {
        return false;
    }
    if (candidate.kind == ValueKind::String || candidate.kind == ValueKind::Data) {
        return equalBytes(m_bytes.data() + stored.payload, bytes, candidate.size);
    }
    return stored.payload == candidate.payload;
}

void ArchiveObjectTable::grow() {
    // The occupied slots are gathered at the front, then the table doubles where it stands (its capacity is
    // usually there already, kept from an earlier archive) and takes them back. Empty slots are all ones.
    std::size_t occupied = 0;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].id != UINT32_MAX) {
            m_slots[occupied++] = m_slots[i];
        }
    }
    const std::size_t size = m_slots.size() * 2;
    m_slots.resize(size);
    m_slotScratch.assign(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(occupied));
    std::memset(static_cast<void*>(m_slots.data()), 0xFF, size * sizeof(Slot));
    const std::size_t mask = size - 1;
    for (const Slot& slot : m_slotScratch) {
        std::size_t at = slot.hash & mask;
        while (m_slots[at].id != UINT32_MAX) {
            at = (at + 1) & mask;
        }
        m_slots[at] = slot;
    }
}

// The values are built field by field where they are stored: a Value passed whole goes through the stack,
// and the partial writes and the wide read back stall the store on every value.
ArchiveObjectTable::ValueId ArchiveObjectTable::appendBytes(ValueKind kind, std::uint8_t flags,
                                                            std::uint32_t hash, const char* bytes,
                                                            std::uint32_t size) {
    const auto id = static_cast<ValueId>(m_values.size());
    Value& value = m_values.emplace_back();
    value.payload = m_bytes.size();
    value.size = size;
    value.hash = hash;
    value.kind = kind;
    value.flags = flags;
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    if (kind == ValueKind::String && (flags & kStringAscii) == 0) {
        m_valueBytesBound += 10 + std::uint64_t{size} * 2; // UTF-16: at most two bytes per byte
    } else {
        m_valueBytesBound += 1 + (size < 15 ? 0 : 1 + widthFor(size)) + size;
    }
    return id;
}

ArchiveObjectTable::ValueId ArchiveObjectTable::appendScalar(ValueKind kind, std::uint8_t flags,
                                                             std::uint64_t bits) {
    const auto id = static_cast<ValueId>(m_values.size());
    Value& value = m_values.emplace_back();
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
    std::size_t mask = m_slots.size() - 1;
    std::size_t at = value.hash & mask;
    while (m_slots[at].id != UINT32_MAX) {
        const Slot& slot = m_slots[at];
        if (slot.hash == value.hash && sameValue(m_values[slot.id], value, utf8.data())) {
            return slot.id;
        }
        at = (at + 1) & mask;
    }
    const ValueId id = appendBytes(value.kind, value.flags, value.hash, utf8.data(), value.size);
    m_slots[at] = Slot{value.hash, id};
    if (++m_internedCount * 2 > m_slots.size()) {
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
    return value.kind == ValueKind::String || value.kind == ValueKind::Data ? m_bytes.data() + value.payload
                                                                            : nullptr;
}

void ArchiveObjectTable::canonicalize() {
    const std::size_t n = m_values.size();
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
    m_bucketStart.assign(buckets + 1, 0);
    for (const Value& value : m_values) {
        ++m_bucketStart[bucketOf(value.hash) + 1];
    }
    std::size_t largest = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        largest = std::max<std::size_t>(largest, m_bucketStart[b + 1]);
        m_bucketStart[b + 1] += m_bucketStart[b];
    }
    // Each value's hash goes into the scatter with its id (in the slot list, free while the table is not
    // growing): the bucket pass then reads a value only when hashes match, which in a table larger than the
    // cache saves a miss for nearly every value.
    std::vector<Slot>& byBucket = m_slotScratch;
    byBucket.resize(n);
    m_canonical.resize(n);
    {
        // The writer's per-value table is free until it writes, and serves as the scatter cursor here.
        std::vector<std::uint32_t>& cursor = m_fileOf;
        cursor.assign(m_bucketStart.begin(), m_bucketStart.end() - 1);
        for (ValueId id = 0; id < n; ++id) {
            const std::uint32_t hash = m_values[id].hash;
            byBucket[cursor[bucketOf(hash)]++] = Slot{hash, id};
        }
    }
    m_bucketSlots.resize(std::bit_ceil(std::max<std::size_t>(16, largest * 2)));
    m_distinctValues = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint32_t begin = m_bucketStart[b];
        const std::uint32_t end = m_bucketStart[b + 1];
        if (begin == end) {
            continue;
        }
        const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, std::size_t{end - begin} * 2));
        std::memset(static_cast<void*>(m_bucketSlots.data()), 0xFF, size * sizeof(Slot));
        const std::size_t mask = size - 1;
        for (std::uint32_t k = begin; k < end; ++k) {
            const Slot item = byBucket[k];
            const ValueId id = item.id;
            std::size_t at = item.hash & mask;
            ValueId found = id;
            while (m_bucketSlots[at].id != UINT32_MAX) {
                const Slot& slot = m_bucketSlots[at];
                if (slot.hash == item.hash) {
                    const Value& value = m_values[id];
                    if (sameValue(m_values[slot.id], value, bytesOf(value))) {
                        found = slot.id;
                        break;
                    }
                }
                at = (at + 1) & mask;
            }
            if (found == id) {
                m_bucketSlots[at] = item;
                ++m_distinctValues;
            }
            m_canonical[id] = found;
        }
    }
}

ArchiveObjectTable::Node ArchiveObjectTable::addArray(std::span<const Node> elements) {
    const auto index = static_cast<std::uint32_t>(m_arrays.size());
    m_arrays.push_back(
        Run{static_cast<std::uint32_t>(m_arrayElements.size()), static_cast<std::uint32_t>(elements.size())});
    for (const Node& element : elements) {
        m_uidNodes += element.kind == NodeKind::Uid ? 1 : 0;
    }
    m_arrayElements.insert(m_arrayElements.end(), elements.begin(), elements.end());
    return Node{NodeKind::Array, index};
}

std::uint32_t ArchiveObjectTable::reserveDictionary() {
    m_dictionaries.push_back(Run{});
    return static_cast<std::uint32_t>(m_dictionaries.size() - 1);
}

void ArchiveObjectTable::fillDictionary(std::uint32_t dictionary, std::span<const Entry> entries) {
    m_dictionaries[dictionary] =
        Run{static_cast<std::uint32_t>(m_entries.size()), static_cast<std::uint32_t>(entries.size())};
    for (const Entry& entry : entries) {
        m_uidNodes += entry.value.kind == NodeKind::Uid ? 1 : 0;
    }
    m_entries.insert(m_entries.end(), entries.begin(), entries.end());
}

std::uint64_t ArchiveObjectTable::objectCountBound() const {
    // Every value, UID, array and dictionary gathered is reachable from the root, and each is one object of
    // the file, plus `$objects` itself. (write() checks this and starts over if it ever does not hold.)
    return m_distinctValues + m_uidNodes + m_arrays.size() + m_dictionaries.size() + 1;
}

std::size_t ArchiveObjectTable::byteSizeBound(unsigned refWidth) const {
    const std::uint64_t references =
        m_arrayElements.size() + 2 * std::uint64_t{m_entries.size()} + m_objects.size();
    const std::uint64_t containers = m_arrays.size() + m_dictionaries.size() + 1;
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
        : m_table(table), m_fileOf(table.m_fileOf), m_offsets(table.m_offsets) {
        m_fileOf.assign(table.m_values.size(), kUnplaced);
        m_offsets.clear();
        m_offsets.reserve(table.objectCountBound());
        m_out.resize(table.byteSizeBound(RefWidth));
    }

    std::uint64_t run(std::uint32_t root) {
        std::memcpy(m_out.data(), "bplist00", 8);
        m_at = 8;
        placeDictionary(root);
        return m_offsets.size();
    }

    std::vector<std::byte> finish() {
        const std::uint64_t count = m_offsets.size();
        const std::uint64_t tableOffset = m_at;
        const unsigned offsetWidth = widthFor(tableOffset);
        ensure(count * offsetWidth + 32);
        for (const std::uint64_t offset : m_offsets) {
            putBigEndian(offset, offsetWidth);
        }
        std::byte* trailer = m_out.data() + m_at; // 5 unused bytes and sortVersion 0
        std::memset(trailer, 0, 32);
        trailer[6] = static_cast<std::byte>(offsetWidth);
        trailer[7] = static_cast<std::byte>(RefWidth);
        m_at += 8;
        putBigEndian(count, 8);
        putBigEndian(0, 8); // the root is always object 0
        putBigEndian(tableOffset, 8);
        m_out.resize(m_at);
        return std::move(m_out);
    }

private:
    void ensure(std::size_t n) {
        if (m_at + n > m_out.size()) [[unlikely]] {
            m_out.resize(std::max(m_out.size() * 2, m_at + n));
        }
    }

    void putBigEndian(std::uint64_t value, unsigned width) {
        std::byte* at = m_out.data() + m_at;
        switch (width) {
        case 1:
            at[0] = static_cast<std::byte>(value);
            break;
        case 2: {
            const auto v = __builtin_bswap16(static_cast<std::uint16_t>(value));
            std::memcpy(at, &v, 2);
            break;
        }
        case 4: {
            const auto v = __builtin_bswap32(static_cast<std::uint32_t>(value));
            std::memcpy(at, &v, 4);
            break;
        }
        default: {
            const auto v = __builtin_bswap64(value);
            std::memcpy(at, &v, 8);
            break;
        }
        }
        m_at += width;
    }

    void putReference(std::size_t at, std::uint32_t fileIndex) {
        std::byte* to = m_out.data() + at;
        if constexpr (RefWidth == 1) {
            to[0] = static_cast<std::byte>(fileIndex);
        } else if constexpr (RefWidth == 2) {
            const auto v = __builtin_bswap16(static_cast<std::uint16_t>(fileIndex));
            std::memcpy(to, &v, 2);
        } else if constexpr (RefWidth == 4) {
            const auto v = __builtin_bswap32(fileIndex);
            std::memcpy(to, &v, 4);
        } else {
            const auto v = __builtin_bswap64(std::uint64_t{fileIndex});
            std::memcpy(to, &v, 8);
        }
    }

    void putMarker(std::uint8_t marker) { m_out[m_at++] = static_cast<std::byte>(marker); }

    void putUnsignedInteger(std::uint64_t value) {
        const unsigned width = widthFor(value);
        putMarker(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
        putBigEndian(value, width);
    }

    // A marker with its count: in the low nibble below 15, else nibble 0xF and an integer object.
    void putCounted(std::uint8_t type, std::uint64_t count) {
        if (count < 15) {
            putMarker(static_cast<std::uint8_t>(type | count));
            return;
        }
        putMarker(static_cast<std::uint8_t>(type | 0x0F));
        putUnsignedInteger(count);
    }

    std::uint32_t beginObject() {
        m_offsets.push_back(m_at);
        return static_cast<std::uint32_t>(m_offsets.size() - 1);
    }

    std::uint32_t placeValue(ValueId id) {
        id = m_table.m_canonical[id];
        if (m_fileOf[id] != kUnplaced) {
            return m_fileOf[id];
        }
        const std::uint32_t index = beginObject();
        m_fileOf[id] = index;
        const Value& value = m_table.m_values[id];
        ensure(17 + std::size_t{value.size} * 2);
        switch (value.kind) {
        case ValueKind::String: {
            const char* text = m_table.m_bytes.data() + value.payload;
            if ((value.flags & kStringAscii) != 0) {
                putCounted(0x50, value.size);
                std::memcpy(m_out.data() + m_at, text, value.size);
                m_at += value.size;
            } else {
                putUtf16(std::string_view(text, value.size));
            }
            break;
        }
        case ValueKind::Data:
            putCounted(0x40, value.size);
            std::memcpy(m_out.data() + m_at, m_table.m_bytes.data() + value.payload, value.size);
            m_at += value.size;
            break;
        case ValueKind::Integer:
            if ((value.flags & kIntegerWide) != 0) {
                putMarker(0x14);
                putBigEndian((value.flags & kIntegerNegative) != 0 ? UINT64_MAX : 0, 8);
                putBigEndian(value.payload, 8);
            } else if ((value.flags & kIntegerNegative) != 0 || value.payload > 0xFFFFFFFF) {
                putMarker(0x13);
                putBigEndian(value.payload, 8);
            } else {
                putUnsignedInteger(value.payload);
            }
            break;
        case ValueKind::Real:
            if ((value.flags & kRealFloat32) != 0) {
                putMarker(0x22);
                putBigEndian(
                    std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(value.payload))),
                    4);
            } else {
                putMarker(0x23);
                putBigEndian(value.payload, 8);
            }
            break;
        case ValueKind::Boolean:
            putMarker(value.payload != 0 ? 0x09 : 0x08);
            break;
        }
        return index;
    }

    void putUtf16(std::string_view text) {
        putCounted(0x60, utf16Length(text));
        const auto* at = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = at + text.size();
        while (at < end) {
            const char32_t cp = nextCodePoint(at);
            if (cp >= 0x10000) {
                putBigEndian(0xD800 + ((cp - 0x10000) >> 10), 2);
                putBigEndian(0xDC00 + ((cp - 0x10000) & 0x3FF), 2);
            } else {
                putBigEndian(cp, 2);
            }
        }
    }

    std::uint32_t placeUid(std::uint32_t uid) {
        const std::uint32_t index = beginObject();
        ensure(9);
        const unsigned width = widthFor(uid);
        putMarker(static_cast<std::uint8_t>(0x80 | (width - 1)));
        putBigEndian(uid, width);
        return index;
    }

    // Writes the container's marker and leaves room for `references`; returns where that room starts.
    std::size_t openContainer(std::uint8_t type, std::uint64_t count, std::uint64_t references) {
        ensure(10 + references * RefWidth);
        putCounted(type, count);
        const std::size_t at = m_at;
        m_at += references * RefWidth;
        return at;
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
        const Run run = m_table.m_arrays[array];
        const std::uint32_t index = beginObject();
        const std::size_t refs = openContainer(0xA0, run.count, run.count);
        for (std::uint32_t i = 0; i < run.count; ++i) {
            putReference(refs + std::size_t{i} * RefWidth, placeNode(m_table.m_arrayElements[run.start + i]));
        }
        return index;
    }

    std::uint32_t placeDictionary(std::uint32_t dictionary) {
        const Run run = m_table.m_dictionaries[dictionary];
        const std::uint32_t index = beginObject();
        const std::size_t refs = openContainer(0xD0, run.count, std::uint64_t{run.count} * 2);
        const Entry* entries = m_table.m_entries.data() + run.start;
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
        const auto& objects = m_table.m_objects;
        const std::uint32_t index = beginObject();
        const std::size_t refs = openContainer(0xA0, objects.size(), objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            putReference(refs + i * RefWidth, placeNode(objects[i]));
        }
        return index;
    }

    const ArchiveObjectTable& m_table;
    std::vector<std::uint32_t>& m_fileOf; // per value: its object index in the file, once placed
    std::vector<std::uint64_t>& m_offsets;
    std::vector<std::byte> m_out;
    std::size_t m_at = 0;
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
