// ArchiveObjectTable: the objects of one keyed archive as the archiver gathers them, and their bplist00
// bytes.
#pragma once

#include "platform/archive/kept_per_thread.h"
#include "platform/plist/plist_document.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// What a KeyedArchiver builds, kept in the shape a keyed archive has: scalar values (strings, data, numbers,
// Booleans) in a list, `$objects` as a list of nodes, object and class dictionaries as runs of
// entries, UIDs and arrays as nodes. write() turns it into the bytes a general property-list writer gives for
// the same tree: objects numbered depth-first from the root (a dictionary's keys before its values), equal
// scalars written once, every UID, array and dictionary written where it stands, narrowest widths.
//
// Equal values are found once all are known, in buckets of hash small enough to stay in cache, so the cost
// per value does not grow with the archive; the writer then emits the objects in a single walk. Not copyable
// or movable.
class ArchiveObjectTable {
public:
    using ValueId = std::uint32_t;

    enum class NodeKind : std::uint8_t {
        Value,      // payload: a ValueId
        Uid,        // payload: the UID
        Array,      // payload: an array made by addArray
        Dictionary, // payload: a dictionary made by reserveDictionary
        ObjectList  // `$objects`; payload unused
    };
    struct Node {
        NodeKind kind = NodeKind::Value;
        std::uint32_t payload = 0;
    };
    struct Entry {
        ValueId key = 0;
        Node value;
    };

    ArchiveObjectTable();
    ArchiveObjectTable(const ArchiveObjectTable&) = delete;
    ArchiveObjectTable& operator=(const ArchiveObjectTable&) = delete;

    // A value's id. internString gives equal texts the same id at once (for keys and class names, which the
    // archiver compares by id); the add calls give every value a new id, and write() makes equal values (same
    // kind, same bits or bytes, same storage width) one object. `utf8` must be valid UTF-8: the caller checks
    // text that does not come from a String.
    [[nodiscard]] ValueId internString(std::string_view utf8);
    [[nodiscard]] ValueId addString(std::string_view utf8);
    [[nodiscard]] ValueId addData(std::span<const std::byte> bytes);
    [[nodiscard]] ValueId addInteger(plist::Integer integer);
    [[nodiscard]] ValueId addReal(double real, bool isFloat32);
    [[nodiscard]] ValueId addBoolean(bool boolean);
    // The text of a value made by internString; empty for any other id.
    [[nodiscard]] std::string_view stringValue(ValueId id) const {
        if (id >= m_tables->values.size() || m_tables->values[id].kind != ValueKind::String) {
            return {};
        }
        return {m_tables->bytes.data() + m_tables->values[id].payload, m_tables->values[id].size};
    }

    // An array node holding `elements` (Value and Uid nodes only), in order.
    [[nodiscard]] Node addArray(std::span<const Node> elements);
    // A dictionary whose entries come later through fillDictionary (until then it is empty).
    [[nodiscard]] std::uint32_t reserveDictionary();
    // Sets the entries of a reserved dictionary, in order. Entry values are Value, Uid and Array nodes, or
    // Dictionary and ObjectList for the archive's root.
    void fillDictionary(std::uint32_t dictionary, std::span<const Entry> entries);

    // Appends `node` (a Value or a Dictionary) to `$objects`; returns its UID (its position).
    std::uint32_t appendObject(Node node) {
        m_tables->objects.push_back(node);
        return static_cast<std::uint32_t>(m_tables->objects.size() - 1);
    }
    [[nodiscard]] std::uint32_t objectCount() const {
        return static_cast<std::uint32_t>(m_tables->objects.size());
    }

    // The bplist00 bytes of the dictionary `root` as the file's root object. Cannot fail.
    [[nodiscard]] std::vector<std::byte> write(std::uint32_t root);

private:
    template <unsigned RefWidth> class Emitter;

    enum class ValueKind : std::uint8_t { String, Data, Integer, Real, Boolean };
    // One interned scalar. `payload` is the value's bits, or for String and Data the start of its bytes.
    struct Value {
        std::uint64_t payload = 0;
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
        ValueKind kind = ValueKind::Boolean;
        std::uint8_t flags = 0;
    };
    struct Slot {
        std::uint32_t hash = 0;
        ValueId id = UINT32_MAX;
    };
    struct Run {
        std::uint32_t start = 0;
        std::uint32_t count = 0;
    };

    [[nodiscard]] ValueId appendBytes(ValueKind kind, std::uint8_t flags, std::uint32_t hash,
                                      const char* bytes, std::uint32_t size);
    [[nodiscard]] ValueId appendScalar(ValueKind kind, std::uint8_t flags, std::uint64_t bits);
    [[nodiscard]] bool sameValue(const Value& stored, const Value& candidate, const char* bytes) const;
    void canonicalize();
    template <unsigned RefWidth> [[nodiscard]] std::vector<std::byte> writeWith(std::uint32_t root);
    [[nodiscard]] std::vector<std::byte> writeExact(std::uint32_t root, unsigned refWidth);
    [[nodiscard]] const char* bytesOf(const Value& value) const;
    void grow();
    [[nodiscard]] std::uint64_t objectCountBound() const;
    [[nodiscard]] std::size_t byteSizeBound(unsigned refWidth) const;

    // Every table the archive is gathered in and written from, kept per thread between archives: an archive
    // touches a few megabytes of them, and getting them fresh from the allocator each time costs more (page
    // faults, copies while growing) than the work done in them.
    struct Tables {
        std::vector<Value> values;
        std::vector<char> bytes;
        std::vector<Slot> slots; // open addressing, power-of-two size, at most half full
        std::vector<Node> objects;
        std::vector<Run> arrays;
        std::vector<Node> arrayElements;
        std::vector<Run> dictionaries;
        std::vector<Entry> entries;
        // The writer's working memory: per value its object number once placed, and each object's offset.
        std::vector<std::uint32_t> fileOf;
        std::vector<std::uint64_t> offsets;
        std::vector<Slot> slotScratch; // the occupied slots while the table grows
        // Equal values: per value the id of the first equal one, found bucket by bucket of hash.
        std::vector<ValueId> canonical;
        std::vector<std::uint32_t> bucketStart;
        std::vector<Slot> bucketSlots;

        // Calls `visit` with each table, which is what clearing, measuring and swapping them is made of.
        template <typename Self, typename Visit> static void forEach(Self& self, Visit&& visit) {
            visit(self.values), visit(self.bytes), visit(self.slots), visit(self.objects), visit(self.arrays);
            visit(self.arrayElements), visit(self.dictionaries), visit(self.entries), visit(self.fileOf);
            visit(self.offsets), visit(self.slotScratch), visit(self.canonical), visit(self.bucketStart);
            visit(self.bucketSlots);
        }
        void clear() noexcept {
            forEach(*this, [](auto& table) { table.clear(); });
        }
        [[nodiscard]] std::size_t retainedBytes() const noexcept {
            std::size_t total = 0;
            forEach(*this, [&total](const auto& table) { total += table.capacity() * sizeof(table[0]); });
            return total;
        }
    };
    // Only tables up to this size are kept, so a one-off huge archive does not pin its memory.
    static constexpr std::size_t kRetainedBytesLimit = std::size_t{32} << 20;
    detail::KeptPerThread<Tables, kRetainedBytesLimit> m_tables;
    std::uint64_t m_distinctValues = 0;
    std::size_t m_internedCount = 0;                             // values in m_slots
    std::array<ValueId, 2> m_booleanIds{UINT32_MAX, UINT32_MAX}; // false, true once stored
    // Running bounds for sizing the output once: UID nodes placed, and the bytes of every value written.
    std::uint64_t m_uidNodes = 0;
    std::uint64_t m_valueBytesBound = 0;
};

} // namespace platform
