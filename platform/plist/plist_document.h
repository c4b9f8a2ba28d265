// The in-memory property list: an immutable, compact table of objects in which containers refer to other
// objects by index, so a shared sub-graph is stored once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace platform::plist {

enum class Kind : std::uint8_t {
    Null,
    Boolean,
    Integer,
    Real,
    Date,
    Data,
    String,
    Uid,
    Array,
    Set,
    Dictionary
};

// Position of an object in a Document's table.
using ObjectIndex = std::uint32_t;

// A property-list integer: every signed 64-bit value and every unsigned value up to 2^64-1, plus whether it
// was (or is to be) stored as a 16-byte integer, so that reading and writing again loses nothing.
struct Integer {
    // The value's low 64 bits in two's complement.
    std::uint64_t bits = 0;
    // True when the value is below zero; then `bits` read as std::int64_t is the value. Always false for a
    // value above INT64_MAX.
    bool isNegative = false;
    // Stored as a 16-byte integer (marker 0x14). Always true for values above INT64_MAX, which have no other
    // encoding; may also be true for small values, which some writers store that way.
    bool isWide = false;

    [[nodiscard]] static constexpr Integer fromSigned(std::int64_t value) {
        return Integer{static_cast<std::uint64_t>(value), value < 0, false};
    }
    [[nodiscard]] static constexpr Integer fromUnsigned(std::uint64_t value) {
        return Integer{value, false,
                       value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
    }

    // Whether the value lies in the signed 64-bit range.
    [[nodiscard]] constexpr bool fitsSigned() const {
        return isNegative || bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    // Whether the value lies in the unsigned 64-bit range (it is not negative).
    [[nodiscard]] constexpr bool fitsUnsigned() const { return !isNegative; }
    // The value as a signed number; a value above INT64_MAX (fitsSigned() false) comes back wrapped.
    [[nodiscard]] constexpr std::int64_t signedValue() const { return static_cast<std::int64_t>(bits); }
    // The value as an unsigned number; a negative value (fitsUnsigned() false) comes back wrapped.
    [[nodiscard]] constexpr std::uint64_t unsignedValue() const { return bits; }

    // Equal values with the same storage width.
    friend constexpr bool operator==(const Integer&, const Integer&) = default;
};

// A property-list real: a 64-bit value, and whether it is a 32-bit float (stored as a 4-byte real). A 32-bit
// float widens to a double exactly, so `value` holds it without loss.
struct Real {
    double value = 0;
    bool isFloat32 = false;
};

namespace detail {
struct DocumentAccess;
// One row of the object table: 16 bytes. `payload` holds a scalar's value (Boolean, Integer bits, Real and
// Date as IEEE bits, Uid) or, for Data, String and containers, the start of the object's run in the byte or
// reference arena; `count` is that run's length (for a Dictionary, the number of entries).
struct Entry {
    std::uint64_t payload = 0;
    std::uint32_t count = 0;
    Kind kind = Kind::Null;
    std::uint8_t flags = 0;
};
} // namespace detail

// An immutable property list. Objects are addressed by ObjectIndex; containers hold the indices of their
// children, and the same index may appear in several containers (a shared object). Documents made by the
// reader or by DocumentBuilder::finish are acyclic and every index they hold is in range.
//
// The accessors never fail loudly: an index out of range, or an accessor that does not match the object's
// kind, gives the empty or zero value (false, 0, an empty span or string) and Kind::Null from kind().
class Document {
public:
    // An empty document: size() 0, root() 0.
    Document() = default;

    [[nodiscard]] ObjectIndex root() const { return m_root; }
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] Kind kind(ObjectIndex index) const;

    [[nodiscard]] bool boolean(ObjectIndex index) const;
    [[nodiscard]] Integer integer(ObjectIndex index) const;
    [[nodiscard]] Real real(ObjectIndex index) const;
    // Seconds since 2001-01-01T00:00:00Z.
    [[nodiscard]] double date(ObjectIndex index) const;
    [[nodiscard]] std::span<const std::byte> data(ObjectIndex index) const;
    // Valid UTF-8 (it may contain NUL characters).
    [[nodiscard]] std::string_view string(ObjectIndex index) const;
    [[nodiscard]] std::uint32_t uid(ObjectIndex index) const;
    [[nodiscard]] std::span<const ObjectIndex> array(ObjectIndex index) const;
    [[nodiscard]] std::span<const ObjectIndex> set(ObjectIndex index) const;
    // Parallel spans: the value of dictionaryKeys(i)[n] is dictionaryValues(i)[n]. Keys are never containers.
    [[nodiscard]] std::span<const ObjectIndex> dictionaryKeys(ObjectIndex index) const;
    [[nodiscard]] std::span<const ObjectIndex> dictionaryValues(ObjectIndex index) const;
    // Every child of a container in order (a dictionary's keys, then its values); empty for other kinds.
    [[nodiscard]] std::span<const ObjectIndex> children(ObjectIndex index) const;
    // Number of elements of an Array or Set, entries of a Dictionary, bytes of Data or String (UTF-8); 0 for
    // other kinds.
    [[nodiscard]] std::size_t count(ObjectIndex index) const;

    // Bytes held by the document's tables, for memory accounting.
    [[nodiscard]] std::size_t storageBytes() const;

private:
    friend struct detail::DocumentAccess;

    [[nodiscard]] const detail::Entry* entry(ObjectIndex index, Kind kind) const;

    std::vector<detail::Entry> m_entries;
    std::vector<char> m_bytes;
    std::vector<ObjectIndex> m_refs;
    ObjectIndex m_root = 0;
};

// Whether two documents hold the same tree of values from their roots: same kinds, same values (reals
// compared bit for bit, so NaN equals NaN; integers and reals including their storage width), same order of
// children. How objects are shared is ignored. Runs in time proportional to the pairs of objects compared.
[[nodiscard]] bool sameContents(const Document& a, const Document& b);

} // namespace platform::plist
