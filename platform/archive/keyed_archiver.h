// KeyedArchiver: writes objects as a keyed archive in a binary property list, in the layout Apple's
// NSKeyedArchiver produces.
#pragma once

#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/plist/document_builder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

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
    // Objects nested deeper than this fail the archive ("archive.limit.depth").
    static constexpr std::size_t maxDepth = 512;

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

    // Records an error; the first one is what finishEncoding returns.
    void failWithError(Error error);
    [[nodiscard]] const std::optional<Error>& error() const noexcept { return m_error; }

    // The bytes of the archive. Fails with the first error recorded. Call once; afterwards the archiver is
    // spent and further calls fail with "archive.finished".
    [[nodiscard]] Expected<std::vector<std::byte>> finishEncoding();

private:
    struct Frame {
        plist::ObjectIndex dictionary;
        std::vector<std::string> keys; // as archived, to catch a key written twice
    };

    [[nodiscard]] std::optional<std::uint32_t> referenceObject(const Ref<Object>& object);
    [[nodiscard]] bool encodeObjectForm(const Object& object, plist::ObjectIndex dictionary);
    [[nodiscard]] std::uint32_t classReference(std::string_view className,
                                               const std::vector<std::string>& chain);
    [[nodiscard]] std::uint32_t appendToObjects(plist::ObjectIndex index);
    void setValue(std::string_view key, plist::ObjectIndex value);
    [[nodiscard]] bool usable();

    plist::DocumentBuilder m_builder;
    plist::ObjectIndex m_topDictionary = 0;
    plist::ObjectIndex m_objectsArray = 0;
    std::uint32_t m_objectCount = 0;
    std::vector<Frame> m_frames;
    // Keeps every archived object alive until the end, so that an address is never reused by a new object
    // and mistaken for one already written.
    std::unordered_map<const Object*, std::pair<Ref<Object>, std::uint32_t>> m_uidByObject;
    std::map<std::string, std::uint32_t, std::less<>> m_uidByClassName;
    std::optional<Error> m_error;
    bool m_finished = false;
};

} // namespace platform
