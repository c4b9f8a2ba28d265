// KeyedArchiveView: lazy, envelope-checked access to a keyed archive's bytes, and the one place that says
// what a well-formed envelope, `$objects` entry and class dictionary are.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/archive/kept_per_thread.h"
#include "platform/core/expected.h"
#include "platform/plist/binary_plist_view.h"

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// The identity of a dictionary key's text within one archive: equal texts get the same id, whether the file
// stores them once or as distinct strings.
using KeyId = std::uint32_t;

// What one `$objects` entry is.
enum class ArchiveEntryKind : std::uint8_t {
    Null,            // UID 0, the "$null" entry: a reference to it means "no object"
    Inline,          // a string, number, Boolean, data or date stored as the value itself
    Object,          // a dictionary with `$class`
    ClassDictionary, // a dictionary with `$classname`
    Invalid,         // anything else (a bare array, set, dictionary, UID or null)
};

// A classified `$objects` entry.
struct ArchiveEntry {
    ArchiveEntryKind kind = ArchiveEntryKind::Invalid;
    // For an Object: where the value of its `$class` key is (not checked yet: see classUidOf).
    plist::FileRef classRef = 0;
};

// `$classes` and `$classhints` of a class dictionary, for readers that show them.
struct ArchivedClassLists {
    // `$classes` as archived (empty when the archive leaves it out, as it may for a renamed class).
    std::vector<std::string_view> classes;
    // `$classhints`, when present.
    std::vector<std::string_view> classHints;
};

// Checks the envelope on creation, and reads objects from the bytes only when asked (see
// plist::BinaryPlistView), so an archive costs in proportion to what is read from it. The bytes must outlive
// the view. The unarchiver decodes through it; KeyedArchiveDocument shows archives to tools through it.
// Movable, not copyable.
class KeyedArchiveView {
public:
    // Ids of the keys the unarchiver itself looks for, interned first.
    static constexpr KeyId classKey = 0;      // "$class"
    static constexpr KeyId classNameKey = 1;  // "$classname"
    static constexpr KeyId classesKey = 2;    // "$classes"
    static constexpr KeyId classHintsKey = 3; // "$classhints"
    static constexpr KeyId objectsKey = 4;    // "NS.objects"
    static constexpr KeyId keysKey = 5;       // "NS.keys"
    // What keyId() gives for a key that is not a string.
    static constexpr KeyId notAString = 0xFFFFFFFFu;

    // One entry of a dictionary: its key's id and its value.
    struct Entry {
        KeyId key;
        plist::FileRef value;
    };

    // Checks the header and trailer, then the envelope: the root is a dictionary with string keys, none
    // twice; `$archiver` is "NSKeyedArchiver", `$version` the integer 100000; `$top` a dictionary with string
    // keys, none twice; `$objects` an array whose element 0 is "$null"; every UID directly under `$top` is
    // below the number of `$objects`. Fails with a "bplist.*" error, "archive.envelope" or
    // "archive.bad-reference".
    [[nodiscard]] static Expected<KeyedArchiveView> create(std::span<const std::byte> bytes,
                                                           const ArchiveLimits& limits = {});

    KeyedArchiveView(KeyedArchiveView&&) noexcept = default;
    KeyedArchiveView& operator=(KeyedArchiveView&&) noexcept = default;
    KeyedArchiveView(const KeyedArchiveView&) = delete;
    KeyedArchiveView& operator=(const KeyedArchiveView&) = delete;

    [[nodiscard]] const plist::BinaryPlistView& plist() const noexcept { return m_plist; }

    // `$top`'s entries, checked by the envelope.
    [[nodiscard]] const std::vector<Entry>& topEntries() const noexcept { return m_tables->topEntries; }

    // How many `$objects` there are, and the object a UID names (uid < objectCount()). Fails with
    // "bplist.object.reference".
    [[nodiscard]] std::uint32_t objectCount() const noexcept { return m_objectCount; }
    [[nodiscard]] Expected<plist::FileRef> objectRef(std::uint32_t uid) const {
        return m_plist.reference(m_objects, uid);
    }
    // The file object `$objects[uid]` names (uid < objectCount()), unchecked: it may name no object.
    [[nodiscard, gnu::always_inline]] std::uint64_t rawObjectRef(std::uint32_t uid) const noexcept {
        return m_plist.rawReference(m_objects, uid);
    }
    // The object a UID names (uid < objectCount()) when it reads without an error; otherwise false, and
    // objectRef() and plist().item() tell what is wrong.
    [[nodiscard]] bool tryObject(std::uint32_t uid, plist::ViewItem& out) const noexcept {
        const std::uint64_t ref = m_plist.rawReference(m_objects, uid);
        return m_plist.isObject(ref) && m_plist.tryItem(static_cast<plist::FileRef>(ref), out);
    }
    // The same for an object that is a String (see BinaryPlistView::tryString); false for anything else.
    [[nodiscard, gnu::always_inline]] bool tryTextObject(std::uint32_t uid,
                                                         plist::ViewItem& out) const noexcept {
        const std::uint64_t ref = m_plist.rawReference(m_objects, uid);
        return m_plist.isObject(ref) && m_plist.tryString(static_cast<plist::FileRef>(ref), out);
    }

    // The id of the key `ref` (notAString when it is not a string), read and interned on first use. Fails
    // with the string's "bplist.*" error.
    [[nodiscard]] Expected<KeyId> keyId(plist::FileRef ref) {
        const std::uint32_t known = m_tables->keyIdOfRef[ref];
        if (known != 0) [[likely]] {
            return known == 1 ? notAString : known - 2;
        }
        return readKeyId(ref);
    }
    // keyId() of a key read before, without an Expected<KeyId> to make and take apart (the loops over a
    // dictionary's keys): false for a key not read yet, which keyId() then reads.
    [[nodiscard, gnu::always_inline]] bool tryKnownKeyId(plist::FileRef ref, KeyId& out) const noexcept {
        const std::uint32_t known = m_tables->keyIdOfRef[ref];
        out = known == 1 ? notAString : known - 2;
        return known != 0;
    }
    // The text of an interned key (valid UTF-8).
    [[nodiscard]] std::string_view keyText(KeyId id) const { return m_tables->keyTexts[id]; }

    // What the entry `uid` is, `item` being `$objects[uid]`. An Object has a `$class` key, a class dictionary
    // a
    // `$classname` key; keys that are not strings are passed over here and refused when the dictionary is
    // read. Fails with the "bplist.*" error of a key or of the `$class` reference.
    [[nodiscard, gnu::always_inline]] Expected<ArchiveEntry> classifyEntry(std::uint32_t uid,
                                                                           const plist::ViewItem& item) {
        if (item.kind == plist::Kind::Dictionary) {
            return classifyDictionary(item);
        }
        return ArchiveEntry{kindOfValue(uid, item.kind), 0};
    }
    // classifyEntry for an entry that is not a dictionary.
    [[nodiscard]] static constexpr ArchiveEntryKind kindOfValue(std::uint32_t uid,
                                                                plist::Kind kind) noexcept {
        switch (kind) {
        case plist::Kind::String:
            // Only UID 0 means "no object" (the envelope made it "$null"). A "$null" string anywhere else is
            // text like any other, so that a user's "$null" survives a round trip.
            return uid == 0 ? ArchiveEntryKind::Null : ArchiveEntryKind::Inline;
        case plist::Kind::Boolean:
        case plist::Kind::Integer:
        case plist::Kind::Real:
        case plist::Kind::Data:
        case plist::Kind::Date:
            return ArchiveEntryKind::Inline;
        case plist::Kind::Null:
        case plist::Kind::Uid:
        case plist::Kind::Array:
        case plist::Kind::Set:
        case plist::Kind::Dictionary:
            return ArchiveEntryKind::Invalid;
        }
        return ArchiveEntryKind::Invalid;
    }

    // The UID of the class dictionary that `classRef`, the `$class` value of the object `objectUid`, names.
    // Fails with "archive.bad-class" (not a UID) or "archive.bad-reference" (past the end of `$objects`).
    [[nodiscard, gnu::always_inline]] Expected<std::uint32_t> classUidOf(plist::FileRef classRef,
                                                                         std::uint32_t objectUid) const {
        // The usual `$class`, a UID of up to 4 bytes naming an object, is read straight.
        std::uint32_t classUid = 0;
        if (m_plist.tryUid(classRef, classUid) && classUid < m_objectCount) [[likely]] {
            return classUid;
        }
        return readClassUid(classRef, objectUid);
    }
    // The name of the class in the class dictionary `classUid` (< objectCount()), which the object
    // `objectUid` names, after checking it: a dictionary with string keys, none twice, a string
    // `$classname`, and `$classes` and `$classhints`, when present, arrays of strings (kept in `lists` when
    // given). Fails with "archive.bad-class" or the "bplist.*" error of what it reads.
    [[nodiscard]] Expected<std::string_view> checkClassDictionary(std::uint32_t classUid,
                                                                  std::uint32_t objectUid,
                                                                  ArchivedClassLists* lists = nullptr);

    // The object `$objects[uid]` (uid < objectCount()), checked. Fails with its "bplist.*" error.
    [[nodiscard]] Expected<plist::ViewItem> object(std::uint32_t uid) const {
        plist::ViewItem item;
        if (tryObject(uid, item)) [[likely]] {
            return item;
        }
        const auto ref = objectRef(uid);
        if (!ref) {
            return Unexpected{ref.error()};
        }
        return m_plist.item(*ref);
    }

    // The entries of `dictionary` after checking that every key is a string and none comes twice. Fails with
    // a "bplist.*" error, or with `code` and a message naming `what`.
    [[nodiscard]] Expected<void> readEntries(const plist::ViewItem& dictionary, std::vector<Entry>& out,
                                             const char* what, const char* code);

    // The keys of a class that reads them by position (ClassDescription::archivedKeys), matched to this
    // archive's key ids as they are met: each distinct key text is compared with the table once per archive.
    struct KeyTableIndex {
        std::span<const std::string_view> keys;
        // Per key id: 0 not met yet, 1 none of `keys`, i + 2 for keys[i].
        std::vector<std::uint8_t> ofKeyId;
    };
    // What readEntries reads, for a dictionary whose keys are mostly those of `table`: the value of
    // table.keys[i] goes to values[i] (left as it is when the dictionary lacks that key), every other entry
    // to `out`. The same checks, in the same order, with the same errors.
    [[nodiscard]] Expected<void> readEntries(const plist::ViewItem& dictionary, KeyTableIndex& table,
                                             std::span<plist::FileRef> values, std::vector<Entry>& out,
                                             const char* what, const char* code);

    // The text of a String item as UTF-8, kept as long as the reader lives. A long text is checked, and a
    // UTF-16 one converted, once however often it is asked for; a conversion is taken from the decode's
    // budget. Fails with the
    // "bplist.*" error or "archive.limit.bytes".
    [[nodiscard]] Expected<std::string_view> text(const plist::ViewItem& item);

    // Takes `bytes` from the decode's budget (ArchiveLimits::maxDecodedBytes) before they are materialised;
    // false once it is spent (the caller then fails with budgetError()).
    [[nodiscard, gnu::always_inline]] bool charge(std::uint64_t bytes) noexcept {
        if (bytes <= m_budgetLeft) [[likely]] {
            m_budgetLeft -= bytes;
            return true;
        }
        m_budgetLeft = 0;
        return false;
    }
    // The error of a spent budget ("archive.limit.bytes").
    [[nodiscard]] Error budgetError() const;

private:
    KeyedArchiveView(plist::BinaryPlistView plist, std::uint64_t budget)
        : m_plist(plist), m_budget(budget), m_budgetLeft(budget) {}
    [[nodiscard]] Expected<void> checkEnvelope();
    // The steps of checkEnvelope after the top dictionary's entries are read: $archiver and $version; $top;
    // $objects and its leading "$null"; the UIDs in $top.
    [[nodiscard]] Expected<void> checkArchiverAndVersion(const std::vector<Entry>& rootEntries);
    [[nodiscard]] Expected<void> readTop(const std::vector<Entry>& rootEntries);
    [[nodiscard]] Expected<void> readObjects(const std::vector<Entry>& rootEntries);
    [[nodiscard]] Expected<void> checkTopUids();
    // The item under `name` in the top dictionary, or nothing when it has no such key.
    [[nodiscard]] Expected<std::optional<plist::ViewItem>> rootValue(const std::vector<Entry>& rootEntries,
                                                                     std::string_view name);
    [[nodiscard, gnu::noinline]] Expected<ArchiveEntry> classifyDictionary(const plist::ViewItem& dictionary);
    [[nodiscard]] Expected<std::uint32_t> readClassUid(plist::FileRef classRef,
                                                       std::uint32_t objectUid) const;
    // Whether the array under `listRef` holds only strings, kept in `out` when given.
    // `what` names the list in a message.
    [[nodiscard]] Expected<void> checkStringList(plist::FileRef listRef,
                                                 const std::function<std::string()>& what,
                                                 std::vector<std::string_view>* out);
    [[nodiscard]] KeyId intern(std::string_view text);
    // The position of the key `id` in `table`, or table.keys.size() when it is none of them.
    [[nodiscard, gnu::always_inline]] std::size_t positionInTable(KeyTableIndex& table, KeyId id) const {
        if (id < table.ofKeyId.size()) [[likely]] {
            const std::uint8_t known = table.ofKeyId[id];
            if (known != 0) [[likely]] {
                return known == 1 ? table.keys.size() : std::size_t{known} - 2;
            }
        }
        return matchInTable(table, id);
    }
    // positionInTable of a key not met before.
    [[nodiscard, gnu::noinline]] std::size_t matchInTable(KeyTableIndex& table, KeyId id) const;
    // readEntries' checks over every entry of `dictionary`; `place(key, value, stamps)` keeps an entry that
    // passes them, or returns false for a key the dictionary has already held.
    template <typename Place>
    [[nodiscard]] Expected<void> readEntriesWith(const plist::ViewItem& dictionary, const char* what,
                                                 const char* code, Place place);
    // The errors of readEntries: a key that is not a string, a key met twice.
    [[nodiscard, gnu::cold]] static Unexpected notAStringError(const char* what, const char* code);
    [[nodiscard, gnu::cold]] Unexpected repeatedKeyError(KeyId id, const char* what, const char* code) const;
    // keyId() of a key not read before.
    [[nodiscard]] Expected<KeyId> readKeyId(plist::FileRef ref);

    // The slot of the key table that holds `text` (of `hash`), or the free slot where it would go. The table
    // is not empty.
    [[nodiscard]] std::size_t keySlotOf(std::string_view text, std::size_t hash) const;
    // The key id of `text` when it has been interned, without interning it.
    [[nodiscard]] std::optional<KeyId> findKey(std::string_view text) const;
    // Doubles the key table's slots and places every interned key again.
    void growKeySlots();

    // The working tables of one archive, kept per thread between archives (detail::KeptPerThread), so that
    // reading the many small archives of a connection does not allocate them for each.
    struct Tables {
        std::vector<Entry> topEntries;
        // The entries of the top dictionary or of a class dictionary while it is checked.
        std::vector<Entry> scratchEntries;
        // Per file object: 0 not read yet, 1 not a string, else its key id + 2.
        std::vector<std::uint32_t> keyIdOfRef;
        // Per key id: its text and hash, and the last dictionary it was seen in (the duplicate check).
        std::vector<std::string_view> keyTexts;
        std::vector<std::size_t> keyHashes;
        std::vector<std::uint32_t> keyStamps;
        // Open addressing over the key texts: key id + 1, 0 for a free slot; a power of two long, or empty
        // until the first key.
        std::vector<KeyId> keySlots;

        void clear() noexcept;
        [[nodiscard]] std::size_t retainedBytes() const noexcept;
    };

    plist::BinaryPlistView m_plist;
    plist::ViewItem m_objects;
    std::uint32_t m_objectCount = 0;
    detail::KeptPerThread<Tables, std::size_t{4} << 20U> m_tables;
    std::uint32_t m_stamp = 0;
    std::uint64_t m_budget;
    std::uint64_t m_budgetLeft;
    // UTF-8 forms of UTF-16 strings (a list, so that the views handed out stay valid).
    std::forward_list<std::string> m_convertedTexts;
    // The long texts text() has given, by the offset of their string in the file.
    std::unordered_map<std::uint64_t, std::string_view> m_textByOffset;
};

} // namespace platform
