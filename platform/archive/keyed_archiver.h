// KeyedArchiver: writes objects as a keyed archive in a binary property list, in the layout Apple's
// NSKeyedArchiver produces.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/archive/archive_object_table.h"
#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Date;
class Number;
class SecureCoding;
class String;

// One archive per KeyedArchiver. Encode calls made directly on a new archiver write into `$top`; calls made
// from an object's encodeWithCoder write into that object's dictionary. finishEncoding then yields the bytes.
//
// What it writes: `$archiver` "NSKeyedArchiver", `$version` 100000, `$top`, and `$objects` starting with
// "$null". String, Number and Data objects are stored inline; Date as {NS.time}, Array as {NS.objects}, Set
// as {NS.objects}, Dictionary as {NS.keys, NS.objects}, Null as {}, URL as {NS.base, NS.relative}, UUID as
// {NS.uuidbytes}; any other object must adopt SecureCoding and is written through its encodeWithCoder. Each
// object is written once, at the first reference, and every later reference to the same object (identity)
// is the same UID; one class dictionary per class name, appended after the first object of that class and
// its children. The same calls always give the same bytes.
//
// Misuse (a key written twice in one object, an object that cannot be archived, an empty Ref inside a
// collection, nesting deeper than maxDepth) does not stop the calls: the first such error is kept and
// finishEncoding returns it. Not copyable or movable.
class KeyedArchiver {
public:
    // Objects nested deeper than this fail the archive ("archive.limit.depth"): the unarchiver's default
    // bound, so that nothing written here is refused on reading for its nesting.
    static constexpr std::size_t maxDepth = ArchiveLimits{}.maxDepth;

    KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // The archive of `rootObject` under the top-level key "root" (no object: a null entry). Fails with the
    // first misuse error (see above).
    [[nodiscard]] static Expected<std::vector<std::byte>> archivedData(const Ref<Object>& rootObject);

    // Object write: stores a reference to `object`, or a null entry (UID 0) for no object.
    void encodeObject(const Ref<Object>& object, std::string_view key);

    // Scalar writes: a plain value in the current dictionary, never a UID.
    void encodeBool(bool value, std::string_view key);
    void encodeInteger(std::int64_t value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key) { encodeInteger(value, key); }
    void encodeFloat(float value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeBytes(std::span<const std::byte> bytes, std::string_view key);

    // A plain array of references to `objects`, in order (the NS.objects form of the collections). An empty
    // Ref among them is an error ("archive.nil-element").
    void encodeArrayOfObjects(std::span<const Ref<Object>> objects, std::string_view key);

    // Writes of a new object made from a value, for fields that hold values rather than shared objects. Each
    // gives the archive that encodeObject gives for a new object of that value referenced nowhere else (its
    // own UID, written in place), without making the object.
    void encodeNewString(const String& text, std::string_view key);
    void encodeNewNumber(const Number& number, std::string_view key);
    void encodeNewDate(const Date& date, std::string_view key);
    // A new array object holding a new string object for each text, in order.
    void encodeNewStringArray(std::span<const String> texts, std::string_view key);

    // Records an error; the first one is what finishEncoding returns.
    void failWithError(Error error);
    [[nodiscard]] const std::optional<Error>& error() const noexcept { return m_error; }

    // The bytes of the archive. Fails with the first error recorded. Call once; afterwards the archiver is
    // spent and further calls fail with "archive.finished".
    [[nodiscard]] Expected<std::vector<std::byte>> finishEncoding();

private:
    using Node = ArchiveObjectTable::Node;
    using Entry = ArchiveObjectTable::Entry;
    using ValueId = ArchiveObjectTable::ValueId;

    // An object dictionary being written: its entries are m_entries[entriesBegin..] until it closes.
    struct Frame {
        std::uint32_t dictionary = 0;
        std::uint32_t entriesBegin = 0;
        std::uint64_t keyBits = 0; // one bit per key id modulo 64: most keys are new, and this shows it
    };
    // One remembered key text: where it was last seen and the id it interned to.
    struct KeyCacheSlot {
        const char* data = nullptr;
        std::size_t size = 0;
        ValueId id = 0;
    };
    struct ClassUid {
        std::string name;
        std::uint32_t uid = 0;
    };
    // Object identity to UID: open addressing on the address.
    struct ObjectSlot {
        const Object* object = nullptr;
        std::uint32_t uid = 0;
    };

    [[nodiscard]] std::optional<std::uint32_t> referenceObject(const Ref<Object>& object);
    [[nodiscard]] std::optional<std::uint32_t> findObject(const Object* object) const;
    void rememberObject(const Ref<Object>& object, std::uint32_t uid);
    [[nodiscard]] std::uint32_t appendNumber(const Number& number);
    // A new object dictionary in $objects, made the current frame: its UID, or nothing (the error recorded)
    // when objects would nest deeper than maxDepth.
    [[nodiscard]] std::optional<std::uint32_t> openObject();
    void openFrame(std::uint32_t dictionary);
    void closeFrame(std::string_view className, const SecureCoding* coding);
    [[nodiscard]] bool encodeObjectForm(const Object& object);
    [[nodiscard]] std::uint32_t classReference(std::string_view className, const SecureCoding* coding);
    // Both give noValue after recording the error when the text is not valid UTF-8. (A plain id, not an
    // optional: an optional returned through memory stalls the read of it on every key.)
    static constexpr ValueId noValue = UINT32_MAX;
    [[nodiscard]] ValueId internKey(std::string_view key);
    [[nodiscard]] ValueId internCheckedString(std::string_view utf8);
    void setValue(std::string_view key, Node value);
    // Whether calls may still write: not after an error or the finish (which is itself an error to record).
    [[nodiscard]] bool usable() {
        if (!m_finished && !m_error) [[likely]] {
            return true;
        }
        return checkUsable();
    }
    [[nodiscard]] bool checkUsable();

    ArchiveObjectTable m_table;
    std::uint32_t m_topDictionary = 0;
    std::vector<Frame> m_frames;
    std::vector<Entry> m_entries;      // open frames' entries, innermost last
    std::vector<Node> m_arrayElements; // elements of arrays being written, innermost last
    // Keeps every archived object alive until the end, so that an address is never reused by a new object
    // and mistaken for one already written.
    std::vector<Ref<Object>> m_archivedObjects;
    std::vector<ObjectSlot> m_objectSlots;
    std::array<KeyCacheSlot, 256> m_keyCache{};
    std::vector<ClassUid> m_classUids;
    std::size_t m_lastClass = SIZE_MAX;
    ValueId m_classKey = 0;
    std::optional<Error> m_error;
    bool m_finished = false;
};

} // namespace platform
