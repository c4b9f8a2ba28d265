// KeyedArchiveView: a read-only, envelope-checked view of a keyed archive's $top and $objects, for the
// unarchiver and for tools that show archives generically.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/core/expected.h"
#include "platform/plist/plist_document.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The class dictionary an archived object refers to through `$class`.
struct ArchivedClass {
    // Index of the class dictionary in `$objects`.
    std::uint32_t uid = 0;
    std::string_view className;
    // `$classes` as archived (empty when the archive leaves it out, as it may for a renamed class).
    std::vector<std::string_view> classes;
    // `$classhints`, when present.
    std::vector<std::string_view> classHints;
};

// What one `$objects` entry is.
enum class ArchiveEntryKind : std::uint8_t {
    Null,            // UID 0, the "$null" entry: a reference to it means "no object"
    Inline,          // a string, number, Boolean, data or date stored as the value itself
    Object,          // a dictionary with `$class`
    ClassDictionary, // a dictionary with `$classname`
    Invalid,         // anything else (a bare array, set, dictionary, UID or null)
};

// Owns the parsed property list and checks the envelope once, on creation:
//   - the root is a dictionary with string keys, no key twice;
//   - `$archiver` is "NSKeyedArchiver" and `$version` the integer 100000;
//   - `$top` is a dictionary with string keys, `$objects` an array whose element 0 is "$null";
//   - every UID directly under `$top` is below the number of `$objects`.
// The four keys may come in any order and `$top` may hold any keys and plain values. Objects are checked on
// use (objectClass, objectKeys), so unreferenced garbage in `$objects`, which Apple's writer leaves, does no
// harm. Movable, not copyable.
class KeyedArchiveView {
public:
    // Parses `bytes` (a binary property list) within `limits.plist` and checks the envelope. Fails with the
    // plist reader's "bplist.*" error, or "archive.envelope" naming the rule broken.
    [[nodiscard]] static Expected<KeyedArchiveView> create(std::span<const std::byte> bytes,
                                                           const ArchiveLimits& limits = {});
    // Checks the envelope of an already parsed document. Fails as above.
    [[nodiscard]] static Expected<KeyedArchiveView> create(plist::Document document);

    KeyedArchiveView(KeyedArchiveView&&) noexcept = default;
    KeyedArchiveView& operator=(KeyedArchiveView&&) noexcept = default;
    KeyedArchiveView(const KeyedArchiveView&) = delete;
    KeyedArchiveView& operator=(const KeyedArchiveView&) = delete;

    [[nodiscard]] const plist::Document& document() const noexcept { return m_document; }

    // `$top`: its keys as archived (not unescaped) and the value under one of them.
    [[nodiscard]] plist::ObjectIndex topDictionary() const noexcept { return m_top; }
    [[nodiscard]] std::vector<std::string_view> topKeys() const;
    [[nodiscard]] std::optional<plist::ObjectIndex> topValue(std::string_view archivedKey) const;

    // `$objects`: how many there are, and the document index of the one a UID names (uid < objectCount()).
    [[nodiscard]] std::size_t objectCount() const noexcept { return m_objects.size(); }
    [[nodiscard]] plist::ObjectIndex objectAt(std::uint32_t uid) const { return m_objects[uid]; }
    [[nodiscard]] ArchiveEntryKind entryKind(std::uint32_t uid) const;

    // The class of the object at `uid`: `$class` must be a UID to a dictionary with a string `$classname`,
    // and `$classes` / `$classhints`, when present, arrays of strings. Fails with "archive.bad-reference"
    // (UID out of range, or the entry is not an object) or "archive.bad-class".
    [[nodiscard]] Expected<ArchivedClass> objectClass(std::uint32_t uid) const;

    // The keys of the object dictionary at `uid`, as archived (with `$class`), after checking that every key
    // is a string and none comes twice. Fails with "archive.bad-reference" or "archive.bad-object".
    [[nodiscard]] Expected<std::vector<std::string_view>> objectKeys(std::uint32_t uid) const;

    // The value stored under `archivedKey` in a dictionary of the document (an object dictionary or `$top`),
    // or nothing when the key is absent or `dictionary` is not a dictionary.
    [[nodiscard]] std::optional<plist::ObjectIndex> valueForKey(plist::ObjectIndex dictionary,
                                                                std::string_view archivedKey) const;

    // The key as archived: a key beginning with '$' gets another '$' in front, so that user keys never clash
    // with `$class` and the archiver's own keys.
    [[nodiscard]] static std::string escapeKey(std::string_view key);

private:
    explicit KeyedArchiveView(plist::Document document) : m_document(std::move(document)) {}
    [[nodiscard]] Expected<void> checkEnvelope();

    plist::Document m_document;
    plist::ObjectIndex m_top = 0;
    std::vector<plist::ObjectIndex> m_objects;
};

} // namespace platform
