// KeyedUnarchiver: rebuilds objects from an untrusted keyed archive, with secure (class-checked) decoding.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/archive/keyed_archive_view.h"
#include "platform/archive/scratch_vector.h"
#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/values/number.h"
#include "platform/values/string.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

// The class names a typed decode accepts; an object passes when one of them is its class or a superclass.
using AllowedClasses = std::vector<std::string_view>;

// Decodes one archive. Objects are built only through the decoding constructors of classes in the registry,
// which must outlive the unarchiver. Decoding constructors receive the unarchiver and read their keys with
// the operations below; each read looks in the dictionary of the object being decoded (at the top: `$top`).
//
// What yields nothing (an empty Ref), with no error: a missing key, a null entry, a typed decode that meets
// another class (checked from the registry's class chain before anything is built, on every decode, cached
// objects included; inline strings, numbers and data by their own type), a plain value under a typed decode,
// a class the registry does not know, and an object whose decoding constructor yields nothing.
//
// What fails the whole archive (the first such error is kept in error(), every later decode yields nothing,
// and the unarchivedObject* functions return it): a reference out of range, a malformed object or class
// dictionary, an empty element or mismatched key and value arrays in a collection, a reference cycle (an
// object reached again while it is being decoded: no half-built object is ever handed out), and the limits
// of ArchiveLimits.
//
// Decoding the same UID twice gives the same object. Not copyable or movable; single-threaded.
class KeyedUnarchiver {
public:
    // Checks `bytes` (see KeyedArchiveView::create) and keeps a copy of them, from which objects are read
    // as they are decoded; a malformed object fails the archive with its "bplist.*" error when a decode
    // reaches it. With `requiresSecureCoding`, only classes registered as supporting secure coding are ever
    // built.
    [[nodiscard]] static Expected<std::unique_ptr<KeyedUnarchiver>> create(const ClassRegistry& registry,
                                                                           std::span<const std::byte> bytes,
                                                                           const ArchiveLimits& limits = {},
                                                                           bool requiresSecureCoding = true);

    // The object under the top-level key "root", decoded with a typed decode restricted to `allowedClasses`.
    // Fails with the archive's error, or with "archive.root-refused" (the root's class is not allowed, or it
    // is a plain value), "archive.root-unknown-class", "archive.root-missing" (no root or a null entry) or
    // "archive.root-undecodable" (its decoding constructor yielded nothing).
    [[nodiscard]] static Expected<Ref<Object>> unarchivedObjectOfClasses(const ClassRegistry& registry,
                                                                         const AllowedClasses& allowedClasses,
                                                                         std::span<const std::byte> bytes,
                                                                         const ArchiveLimits& limits = {});
    // The same for one class T (T::runtimeClassName), as a Ref<T>.
    template <typename T>
    [[nodiscard]] static Expected<Ref<T>> unarchivedObjectOfClass(const ClassRegistry& registry,
                                                                  std::span<const std::byte> bytes,
                                                                  const ArchiveLimits& limits = {}) {
        auto object = unarchivedObjectOfClasses(registry, {T::runtimeClassName}, bytes, limits);
        if (!object) {
            return Unexpected{object.error()};
        }
        auto typed = refCast<T>(*object);
        if (!typed) {
            return makeError("archive.root-refused",
                             "the root object is not a " + std::string(T::runtimeClassName));
        }
        return typed;
    }
    // The object under "root" whatever its class (any registered class; plain values as Number, String or
    // Data), for tools. Fails as unarchivedObjectOfClasses.
    [[nodiscard]] static Expected<Ref<Object>> unarchivedObject(const ClassRegistry& registry,
                                                                std::span<const std::byte> bytes,
                                                                const ArchiveLimits& limits = {});

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;
    ~KeyedUnarchiver();

    // Typed decode: the object under `key` when it is of one of `classNames` (or a subclass); otherwise
    // nothing (see the class comment).
    [[nodiscard]] Ref<Object> decodeObjectOfClasses(const AllowedClasses& classNames, std::string_view key);
    // Typed decode for one class T, named by T::runtimeClassName.
    template <typename T> [[nodiscard]] Ref<T> decodeObjectOfClass(std::string_view key) {
        return refCast<T>(decodeObjectOfClasses({T::runtimeClassName}, key));
    }

    // Untyped object read: the object under `key` whatever its class, among the classes the registry knows;
    // a plain value (as the scalar writes store) comes back as a Number, String or Data holding it. Nothing
    // for a missing key or a null entry. Inside a collection (an Array's elements, ...) the classes allowed
    // for the collection still apply; elsewhere this read never widens or narrows what a typed decode allows.
    [[nodiscard]] Ref<Object> decodeObject(std::string_view key);

    // The next unkeyed object ("$0", "$1", ... in the current dictionary), read as decodeObject.
    [[nodiscard]] Ref<Object> decodeUnkeyedObject();

    // The text decodeObject(key) would hand out as a String (decodeObjectOfClass<String>(key) when `typed`),
    // as a value: the same checks, the same results and the same failures, without making a shared String
    // object when the archive stores the text inline. Nothing when that decode yields no String.
    [[nodiscard]] std::optional<String> decodeStringValue(std::string_view key, bool typed);
    // The number decodeObject(key) would hand out as a Number, as a value, in the same way.
    [[nodiscard]] std::optional<Number> decodeNumberValue(std::string_view key);

    // The texts of the Array decodeObject(key) would hand out, as values, when every element is a String:
    // the same checks, results and failures, without making the Array or String objects when the archive
    // holds one of the platform's arrays of inline texts. Nothing when that decode yields no Array or an
    // element is not a String.
    [[nodiscard]] std::optional<std::vector<String>> decodeStringArrayValue(std::string_view key);

    // Whether the current dictionary holds `key`, a null entry included.
    [[nodiscard]] bool containsValue(std::string_view key);
    // Whether `key` holds a null entry (a reference to "$null"), as distinct from a missing key or an object.
    [[nodiscard]] bool containsNullEntry(std::string_view key);

    // Scalar reads of plain values. A missing key or a value of another type gives false / 0 / 0.0 (a
    // malformed value also fails the archive). decodeBool accepts a Boolean or the integers 0 and 1;
    // decodeInt64 an integer in the signed range; decodeDouble any integer or real.
    [[nodiscard]] bool decodeBool(std::string_view key);
    [[nodiscard]] std::int64_t decodeInt64(std::string_view key);
    [[nodiscard]] std::int64_t decodeInteger(std::string_view key) { return decodeInt64(key); }
    [[nodiscard]] double decodeDouble(std::string_view key);

    // For collection classes: the objects referred to by the plain array of UIDs under `key`, each decoded
    // under the classes allowed for the collection. Nothing when the key is missing, is not an array, or an
    // element yields nothing; an element that is a null entry or not a UID fails the archive
    // ("archive.nil-element", "archive.bad-reference").
    [[nodiscard]] std::optional<std::vector<Ref<Object>>> decodeArrayOfObjects(std::string_view key);

    // Records a decoding failure for the whole archive; the first one is kept.
    void failWithError(Error error);
    [[nodiscard]] const std::optional<Error>& error() const noexcept { return m_error; }

    [[nodiscard]] const ClassRegistry& registry() const noexcept { return m_registry; }
    [[nodiscard]] const KeyedArchiveView& archive() const noexcept { return m_archive; }

private:
    // Allowed classes of a decode: an index into m_allowedSets, or anyRegisteredClass.
    using Scope = std::uint32_t;
    static constexpr Scope anyRegisteredClass = 0xFFFFFFFFu;
    static constexpr Scope noScope = 0xFFFFFFFEu;
    static constexpr std::uint32_t noClass = 0xFFFFFFFFu;

    // The dictionary being decoded: its entries are m_entries[begin, end); lookups start at `cursor`, since
    // objects are mostly read in the order they were written.
    struct Frame {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t cursor;
        Scope untypedScope;
        std::uint32_t nextUnkeyed = 0;
    };
    // What the class check needs to know of an archived object, before anything is built.
    struct ClassCheck {
        const ClassDescription* description = nullptr; // nullptr for inline values
        std::string_view className;                    // as archived, or the inline value's class
        bool known = false;
    };
    // What is known of one `$objects` entry; filled on first use.
    struct UidState {
        // The object handed out for this UID, once decoded.
        Ref<Object> object;
        // For an object: its class check (index into m_classes), and where its `$class` value is.
        std::uint32_t classIndex = noClass;
        plist::FileRef classRef = 0;
        bool resolved = false;
        bool inProgress = false;
        // Counted against maxDecodedObjects (an inline value may be read as a value before it is an object).
        bool counted = false;
        ArchiveEntryKind kind = ArchiveEntryKind::Invalid;
        plist::Kind inlineKind = plist::Kind::Null;
    };

    KeyedUnarchiver(const ClassRegistry& registry, KeyedArchiveView archive, const ArchiveLimits& limits,
                    bool requiresSecureCoding, std::vector<std::byte> ownedBytes);
    // As create(), reading from `bytes` themselves when `ownedBytes` is empty (the one-call decodes, during
    // which the caller's bytes live), else from `ownedBytes`, which `bytes` must view.
    [[nodiscard]] static Expected<std::unique_ptr<KeyedUnarchiver>>
    make(const ClassRegistry& registry, std::span<const std::byte> bytes, const ArchiveLimits& limits,
         bool requiresSecureCoding, std::vector<std::byte> ownedBytes);

    [[nodiscard]] Expected<Ref<Object>> decodeRoot(const AllowedClasses* allowedClasses);
    [[nodiscard]] Scope internScope(const AllowedClasses& classNames);
    // The scope of typed text reads ({"NSString"}), interned once.
    [[nodiscard]] Scope textScope();
    [[nodiscard]] std::optional<plist::FileRef> valueForKey(std::string_view key);
    // valueForKey past the entry after the last one found.
    [[nodiscard, gnu::noinline]] std::optional<plist::FileRef> searchForKey(Frame& frame,
                                                                            std::string_view key);
    [[nodiscard]] std::optional<plist::ViewItem> itemForKey(std::string_view key);
    // itemForKey, or nothing once the archive has failed.
    [[nodiscard]] std::optional<plist::ViewItem> itemForKeyUnlessFailed(std::string_view key);
    // The `$objects` entry `uid` (< objectCount); a malformed one fails the archive.
    [[nodiscard]] std::optional<plist::ViewItem> readObject(std::uint32_t uid);
    [[nodiscard]] std::optional<plist::ViewItem> readItem(plist::FileRef ref);
    [[nodiscard]] Ref<Object> decodeValue(const plist::ViewItem& value, Scope scope, bool typed);
    [[nodiscard]] Ref<Object> decodeReference(std::uint32_t uid, Scope scope);
    // The state of `uid` (< objectCount), resolved on first use; when that happens now and `parsed` is given,
    // the entry's item is stored there, which spares reading it again.
    [[nodiscard]] const UidState* resolve(std::uint32_t uid,
                                          std::optional<plist::ViewItem>* parsed = nullptr);
    [[nodiscard]] std::optional<plist::FileRef> findInDictionary(std::uint32_t uid, KeyId key);
    [[nodiscard]] const ClassCheck* checkClassOf(std::uint32_t uid);
    // The class check of the class dictionary `classUid`, which `objectUid` names (for messages).
    [[nodiscard]] std::uint32_t checkClassDictionary(std::uint32_t classUid, std::uint32_t objectUid);
    [[nodiscard]] bool isAllowed(const ClassCheck& check, Scope scope) const;
    [[nodiscard]] bool subtreeAllowed(std::uint32_t uid, Scope scope, std::uint32_t depth);
    [[nodiscard]] Ref<Object> makeInlineValue(const plist::ViewItem& value);
    [[nodiscard]] std::optional<String> makeText(const plist::ViewItem& value);
    // makeText for anything but an ASCII text: UTF-16, or the error of a non-ASCII byte.
    [[nodiscard, gnu::noinline]] std::optional<String> makeTextOtherwise(const plist::ViewItem& value);
    [[nodiscard]] static std::optional<Number> makeNumber(const plist::ViewItem& value);
    // For decodeStringValue / decodeNumberValue: the inline entry a value names when it is of `kind`
    // (nothing otherwise, or when the checks refuse it; then `handled` says whether to stop there).
    [[nodiscard]] std::optional<plist::ViewItem> inlineEntry(const plist::ViewItem& value, Scope scope,
                                                             bool typed, bool isText, bool& handled,
                                                             Ref<Object>& cached);
    // For decodeStringArrayValue: false, having done nothing the general decode would not repeat the same
    // way, unless `value` names a platform array of inline texts that no decode has built; then true, with
    // the texts (or nothing, when the archive failed) in `out`.
    [[nodiscard]] bool readStringArrayDirectly(const plist::ViewItem& value, Scope scope,
                                               std::optional<std::vector<String>>& out);
    // The UID of element `index` of `list`, the array under `key`. Fails the archive when the element is not
    // a UID of an object ("archive.bad-reference", "archive.nil-element") or cannot be read.
    [[nodiscard]] std::optional<std::uint32_t> elementUid(const plist::ViewItem& list, std::uint64_t index,
                                                          std::string_view key);
    // Whether `ref` (a reference read from the file, maybe to no object) is a UID of up to 4 bytes naming an
    // object other than $null; then `uid` is it. False for anything else, which the general reads then meet.
    [[nodiscard, gnu::always_inline]] bool tryObjectUid(std::uint64_t ref,
                                                        std::uint32_t& uid) const noexcept {
        const plist::BinaryPlistView& view = m_archive.plist();
        return view.isObject(ref) && view.tryUid(static_cast<plist::FileRef>(ref), uid) && uid != 0 &&
               uid < m_archive.objectCount();
    }
    // Counts the object of `uid` against maxDecodedObjects once, however often it is read.
    [[nodiscard, gnu::always_inline]] bool countDecodedUid(std::uint32_t uid) {
        UidState& state = m_uids[uid];
        if (!state.counted) {
            if (!countDecodedObject()) {
                return false;
            }
            state.counted = true;
        }
        return true;
    }
    [[nodiscard, gnu::always_inline]] bool countDecodedObject() {
        if (++m_decodedObjects <= m_limits.maxDecodedObjects) [[likely]] {
            return true;
        }
        failTooManyObjects();
        return false;
    }
    [[gnu::cold]] void failTooManyObjects();
    // Takes `bytes` from the decode's budget before they are materialised; fails the archive
    // ("archive.limit.bytes") once it is spent.
    [[nodiscard, gnu::always_inline]] bool charge(std::uint64_t bytes) {
        if (m_archive.charge(bytes)) [[likely]] {
            return true;
        }
        failOverBudget();
        return false;
    }
    [[gnu::cold]] void failOverBudget();
    // The UID whose state stands for `uid` (< objectCount): the first one seen to name the same file object.
    // A file may name one object from many `$objects` entries; they all share one decoded object, so that
    // sharing in the file never multiplies what is built.
    [[nodiscard, gnu::always_inline]] std::uint32_t canonicalUid(std::uint32_t uid) {
        const std::uint64_t ref = m_archive.rawObjectRef(uid);
        if (uid == 0 || !m_archive.plist().isObject(ref)) [[unlikely]] {
            return uid; // $null stays itself; an entry naming no object fails the archive when read
        }
        std::uint32_t& owner = m_ownerOfRef[static_cast<std::size_t>(ref)];
        if (owner == 0) {
            owner = uid;
            return uid;
        }
        return owner;
    }
    // Decodes the root under an exception barrier: nothing a peer's bytes cause ends the process.
    [[nodiscard]] Expected<Ref<Object>> decodeRootSafely(const AllowedClasses* allowedClasses) noexcept;
    [[nodiscard]] static std::uint64_t cacheKey(std::uint32_t uid, Scope scope) {
        return (static_cast<std::uint64_t>(uid) << 32) | scope;
    }

    const ClassRegistry& m_registry;
    // The bytes the archive reads from, when the unarchiver outlives the call that made it.
    std::vector<std::byte> m_ownedBytes;
    KeyedArchiveView m_archive;
    ArchiveLimits m_limits;
    bool m_requiresSecureCoding;
    std::vector<std::vector<std::string>> m_allowedSets;
    Scope m_textScope = noScope;
    std::vector<Frame> m_frames;
    detail::ScratchVector<KeyedArchiveView::Entry, 4096> m_entryStack;
    std::vector<KeyedArchiveView::Entry>& m_entries = *m_entryStack;
    // Elements of the collections being decoded (see decodeArrayOfObjects).
    detail::ScratchVector<Ref<Object>, 65536> m_objectStack;
    // The element UIDs of the list of texts being read (see readStringArrayDirectly).
    std::vector<std::uint32_t> m_textElements;
    // Per `$objects` entry, indexed by UID.
    detail::ScratchVector<UidState, 65536> m_uidStates;
    std::vector<UidState>& m_uids = *m_uidStates;
    // Per file object: the first UID that named it (0: none yet; UID 0 is `$null`, never shared).
    detail::ScratchVector<std::uint32_t, 262145> m_ownerStates;
    std::vector<std::uint32_t>& m_ownerOfRef = *m_ownerStates;
    // Per class dictionary UID: its class check (index into m_classes). Class dictionaries are few.
    std::unordered_map<std::uint32_t, std::uint32_t> m_classDictionaries;
    std::vector<ClassCheck> m_classes;
    std::unordered_set<std::uint64_t> m_failedDecodes;
    std::unordered_map<std::uint64_t, bool> m_subtreeChecks;
    std::uint64_t m_decodedObjects = 0;
    std::optional<Error> m_error;
};

} // namespace platform
