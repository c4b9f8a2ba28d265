// Makes a plist Document in code, container by container, including containers whose children are added
// after the container itself.
#pragma once

#include "platform/core/expected.h"
#include "platform/plist/plist_document.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plist {

// Each add* call appends one object and returns its index. Using the same index in several containers shares
// that object. A container can be made whole (addArray, addDictionary) or reserved first and filled later
// (reserveArray + appendElement, reserveDictionary + appendEntry), in any interleaving with other calls; this
// lets a keyed archiver take the index of an object dictionary or of `$objects` before its children exist.
//
// The add and append calls never fail on the spot: a misuse (invalid UTF-8, appending to an index that is not
// a reserved container of the right kind, a child index that never comes to exist) is remembered and reported
// by finish(), which then yields no document.
class DocumentBuilder {
public:
    DocumentBuilder() = default;

    ObjectIndex addNull();
    ObjectIndex addBoolean(bool value);
    ObjectIndex addInteger(std::int64_t value);
    ObjectIndex addUnsigned(std::uint64_t value);
    // An integer with an explicit storage width (see Integer::isWide).
    ObjectIndex addInteger(Integer value);
    ObjectIndex addReal(double value);
    ObjectIndex addFloat32(float value);
    // Seconds since 2001-01-01T00:00:00Z.
    ObjectIndex addDate(double secondsSince2001);
    ObjectIndex addData(std::span<const std::byte> bytes);
    // Text in UTF-8; invalid UTF-8 makes finish() fail with "bplist.builder.utf8".
    ObjectIndex addString(std::string_view utf8);
    ObjectIndex addUid(std::uint32_t value);
    ObjectIndex addArray(std::span<const ObjectIndex> children);
    ObjectIndex addSet(std::span<const ObjectIndex> children);
    // `keys` and `values` are parallel; a length mismatch makes finish() fail with
    // "bplist.builder.dictionary".
    ObjectIndex addDictionary(std::span<const ObjectIndex> keys, std::span<const ObjectIndex> values);

    // An empty container whose children are appended later, in order.
    ObjectIndex reserveArray();
    ObjectIndex reserveSet();
    ObjectIndex reserveDictionary();
    // Appends to a container made by reserveArray or reserveSet; anything else makes finish() fail with
    // "bplist.builder.not-reserved".
    void appendElement(ObjectIndex container, ObjectIndex child);
    // Appends to a container made by reserveDictionary; anything else makes finish() fail with
    // "bplist.builder.not-reserved".
    void appendEntry(ObjectIndex dictionary, ObjectIndex key, ObjectIndex value);

    void setRoot(ObjectIndex root);

    // Objects added so far.
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }

    // The finished document; the builder is left empty. Fails with the first misuse recorded, or with
    // "bplist.builder.root" (no root set, or out of range), "bplist.builder.index" (a child index out of
    // range), "bplist.builder.key" (a container used as a dictionary key) or "bplist.cycle" (a container that
    // contains itself).
    [[nodiscard]] Expected<Document> finish();

private:
    enum class Role : std::uint8_t { Element, Key, Value };
    struct PendingChild {
        ObjectIndex container;
        ObjectIndex child;
        Role role;
    };

    ObjectIndex addScalar(Kind kind, std::uint64_t payload, std::uint8_t flags = 0);
    ObjectIndex addBytes(Kind kind, const char* bytes, std::size_t size);
    ObjectIndex addContainer(Kind kind, std::span<const ObjectIndex> first,
                             std::span<const ObjectIndex> second);
    ObjectIndex reserve(Kind kind);
    void fail(std::string code, std::string message);
    [[nodiscard]] static Expected<void> checkStructure(const Document& document);

    std::vector<detail::Entry> m_entries;
    std::vector<char> m_bytes;
    std::vector<ObjectIndex> m_refs;
    std::vector<PendingChild> m_pending;
    ObjectIndex m_root = 0;
    bool m_hasRoot = false;
    bool m_failed = false;
    Error m_error;
};

} // namespace platform::plist
