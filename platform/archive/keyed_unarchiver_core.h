// UnarchiverCore: what a KeyedUnarchiver knows of its archive while it decodes, and the steps it decodes by.
// Private to platform/archive: decoding constructors see only KeyedUnarchiver.
#pragma once

#include "platform/archive/archive_format.h"
#include "platform/archive/archive_limits.h"
#include "platform/archive/kept_per_thread.h"
#include "platform/archive/keyed_archive_view.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/scratch_vector.h"
#include "platform/core/class_registry.h"
#include "platform/plist/binary_plist_view.h"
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
#include <utility>
#include <vector>

namespace platform::detail {

// How messages name an entry of `$objects`.
[[nodiscard]] inline std::string uidText(std::uint32_t uid) {
    return "$objects[" + std::to_string(uid) + "]";
}

// The class an inline value stands for; empty for kinds that are never inline values.
[[nodiscard]] constexpr std::string_view inlineClassName(plist::Kind kind) noexcept {
    switch (kind) {
    case plist::Kind::String:
        return String::runtimeClassName;
    case plist::Kind::Boolean:
    case plist::Kind::Integer:
    case plist::Kind::Real:
        return Number::runtimeClassName;
    case plist::Kind::Data:
        return "NSData";
    case plist::Kind::Date:
        return "NSDate";
    case plist::Kind::Null:
    case plist::Kind::Uid:
    case plist::Kind::Array:
    case plist::Kind::Set:
    case plist::Kind::Dictionary:
        return {};
    }
    return {};
}

// Whether a read is a typed decode (decodeObjectOfClass<String>) or the untyped read (decodeObject).
enum class Typing : bool { Untyped, Typed };

// What a fast path did with a read: left it, untouched, to the general path (nothing to take), or finished
// it as the general path would have, with its value or with nothing.
template <typename T> struct FastRead {
    bool finished = false;
    std::optional<T> value;

    [[nodiscard]] static FastRead general() { return {}; }
    [[nodiscard]] static FastRead done(std::optional<T> value) { return {true, std::move(value)}; }
};

// What one `$objects` entry looks like to a value read that wants an inline value of one type.
struct InlineEntry {
    enum class Outcome : std::uint8_t {
        General, // another form: the general path decides
        Refused, // the general path would yield nothing (or the archive has failed)
        Entry,   // the inline value to make, counted: `entry`
        Cached,  // the object already decoded for it: `cached`
    };
    Outcome outcome = Outcome::General;
    plist::ViewItem entry{};
    Ref<Object> cached{};

    [[nodiscard]] static InlineEntry general() { return {}; }
    [[nodiscard]] static InlineEntry refused() { return {Outcome::Refused, {}, {}}; }
    [[nodiscard]] static InlineEntry of(const plist::ViewItem& entry) { return {Outcome::Entry, entry, {}}; }
    [[nodiscard]] static InlineEntry cachedObject(Ref<Object> object) {
        return {Outcome::Cached, {}, std::move(object)};
    }
};

// The implementation of KeyedUnarchiver. Naming rule of its reads:
//   - read*: the checked read; a malformed object fails the archive with its error;
//   - try*:  a fast path for the forms our own archiver and Foundation write; it either finishes the read
//            exactly as the checked read would (same result, same failure, same counts and charges) or does
//            nothing the checked read would not repeat the same way and leaves the read to it.
class UnarchiverCore final : public KeyedUnarchiver {
public:
    // Allowed classes of a decode: an index into m_allowedSets, or anyRegisteredClass.
    using Scope = std::uint32_t;
    static constexpr Scope anyRegisteredClass = 0xFFFFFFFFu;
    static constexpr Scope noScope = 0xFFFFFFFEu;
    static constexpr std::uint32_t noClass = 0xFFFFFFFFu;

    // The dictionary being decoded: its entries are m_entries[begin, end); lookups start at `cursor`, since
    // objects are mostly read in the order they were written.
    struct Frame {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint32_t cursor = 0;
        Scope untypedScope = anyRegisteredClass;
        std::uint32_t nextUnkeyed = 0;
        // For an object whose class reads its keys by position: that table, and where the values of its keys
        // are in m_keyValues (noValue for a key the dictionary lacks). Those keys are not in m_entries.
        std::span<const std::string_view> keyTable;
        std::uint32_t keyValuesBegin = 0;
    };
    // A key of a table that the dictionary lacks.
    static constexpr plist::FileRef noValue = 0xFFFFFFFFu;
    // What the class check needs to know of an archived object, before anything is built.
    struct ClassCheck {
        const ClassDescription* description = nullptr; // nullptr for inline values
        std::string_view className;                    // as archived, or the inline value's class
        bool known = false;
        // The platform's own array classes (see decodesAsPlatformArray): a list of texts is read straight.
        bool decodesAsPlainArray = false;
    };
    // An element of a list of texts read as values (see tryStringArray): its UID, made canonical, and its
    // text when the pre-check could read it in the usual form.
    struct TextElement {
        std::uint32_t uid = 0;
        bool parsed = false;
        plist::ViewItem text{};
    };
    // One allowed set of classes: m_allowedNames[first, first + count).
    struct AllowedSet {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    // What is known of one `$objects` entry; filled on first use. Eight bytes, all zero at first: an archive
    // has an entry per value it holds, most of them texts and numbers that need nothing more.
    struct UidState {
        // Where what an object needs is in m_objectStates, plus one (0: nothing yet); see ObjectState.
        std::uint32_t objectState = 0;
        bool resolved : 1 = false;
        bool inProgress : 1 = false;
        // Counted against maxDecodedObjects (an inline value may be read as a value before it is an object).
        bool counted : 1 = false;
        ArchiveEntryKind kind = ArchiveEntryKind::Null; // once resolved
        plist::Kind inlineKind = plist::Kind::Null;
    };
    // What an entry needs once it is an object of the file (a dictionary with `$class`) or has been decoded
    // as one (a shared value object): only such entries have it.
    struct ObjectState {
        // The object handed out for this UID, once decoded.
        Ref<Object> object;
        // For an object: its class check (index into m_classes), and where its `$class` value is.
        std::uint32_t classIndex = noClass;
        plist::FileRef classRef = 0;
    };

    UnarchiverCore(const ClassRegistry& registry, KeyedArchiveView archive, const ArchiveLimits& limits,
                   bool requiresSecureCoding, std::vector<std::byte> ownedBytes);
    // As KeyedUnarchiver::create(), reading from `bytes` themselves when `ownedBytes` is empty (the one-call
    // decodes, during which the caller's bytes live), else from `ownedBytes`, which `bytes` must view.
    [[nodiscard]] static Expected<std::unique_ptr<UnarchiverCore>>
    make(const ClassRegistry& registry, std::span<const std::byte> bytes, const ArchiveLimits& limits,
         bool requiresSecureCoding, std::vector<std::byte> ownedBytes);

    // Entry points and key lookup (keyed_unarchiver.cpp).
    [[nodiscard]] Expected<Ref<Object>> decodeRootSafely(const AllowedClasses* allowedClasses) noexcept;
    [[nodiscard]] Expected<Ref<Object>> decodeRoot(const AllowedClasses* allowedClasses);
    // Where the value of `key` is in the current dictionary. Records read their keys in the order they wrote
    // them, so the entry after the last one found is usually the one asked for.
    [[nodiscard, gnu::always_inline]] std::optional<plist::FileRef> valueForKey(std::string_view key) {
        Frame& frame = m_frames.back();
        if (frame.cursor < frame.end && archive_format::isArchivedFormOf(
                                            m_archive.keyText(m_entries[frame.cursor].key), key)) [[likely]] {
            return m_entries[frame.cursor++].value;
        }
        return searchForKey(frame, key);
    }
    // The value of keyTable[position] in the current dictionary, when it was read by `keyTable` (see Frame);
    // otherwise looked up by its name.
    [[nodiscard, gnu::always_inline]] std::optional<plist::FileRef>
    valueForTableKey(std::span<const std::string_view> keyTable, std::size_t position) {
        const Frame& frame = m_frames.back();
        if (frame.keyTable.data() == keyTable.data() && frame.keyTable.size() == keyTable.size()) [[likely]] {
            const plist::FileRef value = m_keyValues[frame.keyValuesBegin + position];
            return value != noValue ? std::optional<plist::FileRef>(value) : std::nullopt;
        }
        return valueForKey(keyTable[position]);
    }
    // valueForKey past the entry after the last one found.
    [[nodiscard, gnu::noinline]] std::optional<plist::FileRef> searchForKey(Frame& frame,
                                                                            std::string_view key);
    [[nodiscard]] std::optional<plist::ViewItem> readItemForKey(std::string_view key);
    // readItemForKeyUnlessFailed of a value already found (nothing: the key is missing).
    [[nodiscard]] std::optional<plist::ViewItem> readValueUnlessFailed(std::optional<plist::FileRef> value);
    // readItemForKey, or nothing once the archive has failed.
    [[nodiscard]] std::optional<plist::ViewItem> readItemForKeyUnlessFailed(std::string_view key);
    [[nodiscard, gnu::always_inline]] std::optional<plist::ViewItem> readItem(plist::FileRef ref) {
        plist::ViewItem item;
        if (m_archive.plist().tryItem(ref, item)) [[likely]] {
            return item;
        }
        return readItemSlowly(ref);
    }
    // The `$objects` entry `uid` (< objectCount); a malformed one fails the archive.
    [[nodiscard, gnu::always_inline]] std::optional<plist::ViewItem> readObject(std::uint32_t uid) {
        plist::ViewItem item;
        if (m_archive.tryObject(uid, item)) [[likely]] {
            return item;
        }
        return readObjectSlowly(uid);
    }
    // readItem and readObject of what their fast reads leave: a wide form, or an error.
    [[nodiscard, gnu::noinline]] std::optional<plist::ViewItem> readItemSlowly(plist::FileRef ref);
    [[nodiscard, gnu::noinline]] std::optional<plist::ViewItem> readObjectSlowly(std::uint32_t uid);
    [[nodiscard]] Ref<Object> decodeUnkeyedObject();
    [[nodiscard]] bool containsNullEntry(std::string_view key);

    // Class checks (keyed_unarchiver_classes.cpp).
    [[nodiscard]] Scope internScope(const AllowedClasses& classNames);
    // The names of an interned scope (not anyRegisteredClass).
    [[nodiscard]] std::span<const std::string> allowedNames(Scope scope) const {
        const AllowedSet set = m_allowedSets[scope];
        return std::span<const std::string>(m_allowedNames).subspan(set.first, set.count);
    }
    // The scope of typed text reads ({"NSString"}), interned once.
    [[nodiscard]] Scope textScope();
    // The state of `uid` (< objectCount), resolved on first use; when that happens now and `parsed` is given,
    // the entry's item is stored there, which spares reading it again.
    [[nodiscard]] const UidState* resolve(std::uint32_t uid,
                                          std::optional<plist::ViewItem>* parsed = nullptr);
    // Records what a fast path found `uid` (unresolved) to be, `item` being its entry of `kind`, as resolve()
    // would: the same classification, for an entry that is not a dictionary.
    [[gnu::always_inline]] static void resolveAsValue(std::uint32_t uid, UidState& state, plist::Kind kind) {
        state.kind = KeyedArchiveView::kindOfValue(uid, kind);
        state.inlineKind = kind;
        state.resolved = true;
    }
    [[nodiscard]] std::optional<plist::FileRef> findInDictionary(std::uint32_t uid, KeyId key);
    [[nodiscard]] const ClassCheck* checkClassOf(std::uint32_t uid);
    // The class check of the class dictionary `classUid`, which `objectUid` names (for messages).
    [[nodiscard]] std::uint32_t checkClassDictionary(std::uint32_t classUid, std::uint32_t objectUid);
    [[nodiscard]] bool isAllowed(const ClassCheck& check, Scope scope) const;
    [[nodiscard]] bool subtreeAllowed(std::uint32_t uid, Scope scope, std::uint32_t depth);
    // subtreeAllowed of each element UID under `elementsKey` of the collection `uid`; true when it has none.
    [[nodiscard]] bool elementsAllowed(std::uint32_t uid, KeyId elementsKey, Scope scope,
                                       std::uint32_t depth);

    // Value reads (keyed_unarchiver_values.cpp).
    [[nodiscard]] Ref<Object> decodeObjectOfClasses(const AllowedClasses& classNames, std::string_view key);
    [[nodiscard]] Ref<Object> decodeObject(std::string_view key);
    [[nodiscard]] Ref<Object> decodeObjectAt(std::optional<plist::FileRef> ref);
    [[nodiscard]] Ref<Object> decodeValue(const plist::ViewItem& value, Scope scope, Typing typing);
    [[nodiscard]] Ref<Object> decodeReference(std::uint32_t uid, Scope scope);
    // The entries of the object dictionary `dictionary` of `description`'s class, checked, into m_entries
    // and, for a class that reads its keys by position, m_keyValues; `frame` says where they went.
    [[nodiscard]] Expected<void> readObjectEntries(const plist::ViewItem& dictionary,
                                                   const ClassDescription& description, Frame& frame);
    [[nodiscard]] KeyedArchiveView::KeyTableIndex& keyTableIndex(const ClassDescription& description);
    // The value read of one kind of value (TextValue, NumberValue): what decodeObject (or the typed decode)
    // would hand out, as a value.
    template <typename V, Typing typing>
    [[nodiscard]] std::optional<typename V::Value> readValue(std::string_view key);
    // What readValueAt<TextValue, Typing::Untyped>(ref) would give, stored in `field`, for the usual form: a
    // UID naming an ASCII text that nothing, or only value reads, have read. False, having done nothing the
    // general read would not repeat, for anything else.
    [[nodiscard, gnu::always_inline]] inline bool tryTextInto(std::optional<plist::FileRef> ref,
                                                              std::optional<String>& field);
    // The same for readValueAt<NumberValue, Typing::Untyped>(ref), a UID naming a number: its result, with
    // `handled` true; else `handled` false.
    [[nodiscard, gnu::always_inline]] inline std::optional<Number>
    tryNumber(std::optional<plist::FileRef> ref, bool& handled);
    // The entry `ref` names when it is an inline value of `kind`'s sort that nothing, or only value reads,
    // have read, with its state resolved and counted as the value reads record them; the first step of
    // tryTextInto and tryNumber. Nothing, having done nothing the general read would not repeat, for
    // anything else (`failed` then tells whether the count failed the archive).
    template <typename V>
    [[nodiscard, gnu::always_inline]] inline std::optional<plist::ViewItem>
    tryValueEntry(std::optional<plist::FileRef> ref, bool& failed);
    // readValue of a value already found (nothing: the key is missing).
    template <typename V, Typing typing>
    [[nodiscard]] std::optional<typename V::Value> readValueAt(std::optional<plist::FileRef> ref);
    // The usual forms of a value read: `uid` (from tryObjectUid) naming an inline value of V's kind that
    // nothing has read yet, or that only value reads have read (counted, no object made). Then its entry,
    // with `uid` made canonical and its state resolved; else nothing, and the read goes the general way.
    template <typename V>
    [[nodiscard, gnu::always_inline]] std::optional<plist::ViewItem> tryFreshEntry(std::uint32_t& uid);
    // The inline entry a value names when it is of V's kind, with the checks decodeValue and decodeReference
    // would apply.
    template <typename V>
    [[nodiscard]] InlineEntry tryInlineEntry(const plist::ViewItem& value, Scope scope, Typing typing);
    [[nodiscard]] std::optional<std::vector<String>> decodeStringArrayValue(std::string_view key);
    [[nodiscard]] std::optional<std::vector<String>>
    decodeStringArrayValueAt(std::optional<plist::FileRef> ref);
    // A platform array of inline texts that no decode has built, read without building it.
    [[nodiscard]] FastRead<std::vector<String>> tryStringArray(const plist::ViewItem& value, Scope scope);
    // The steps of tryStringArray: the list under NS.objects of the array dictionary `uid`; the element
    // UIDs of that list into m_textElements when all are inline texts; the texts made from them.
    [[nodiscard, gnu::always_inline]] inline std::optional<plist::ViewItem>
    tryPlainArrayList(std::uint32_t uid, const std::optional<plist::ViewItem>& parsed);
    [[nodiscard, gnu::always_inline]] inline bool tryTextElements(const plist::ViewItem& list);
    [[nodiscard, gnu::noinline]] FastRead<std::vector<String>> makeTextElements(std::uint32_t uid);
    [[nodiscard]] std::optional<std::vector<Ref<Object>>> decodeArrayOfObjects(std::string_view key);
    // The UID of element `index` of `list`, the array under `key`. Fails the archive when the element is not
    // a UID of an object ("archive.bad-reference", "archive.nil-element") or cannot be read.
    [[nodiscard]] std::optional<std::uint32_t> readElementUid(const plist::ViewItem& list,
                                                              std::uint64_t index, std::string_view key);
    [[nodiscard]] Ref<Object> makeInlineValue(const plist::ViewItem& value);
    [[nodiscard]] std::optional<String> makeText(const plist::ViewItem& value);
    // makeText for anything but an ASCII text: UTF-16, or the error of a non-ASCII byte.
    [[nodiscard, gnu::noinline]] std::optional<String> makeTextOtherwise(const plist::ViewItem& value);
    [[nodiscard]] static std::optional<Number> makeNumber(const plist::ViewItem& value);

    // Whether `ref` (a reference read from the file, maybe to no object) is a UID of up to 4 bytes naming an
    // object other than $null; then `uid` is it. False for anything else, which the checked reads then meet.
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
    // The object decoded for `state`'s UID, or nothing yet.
    [[nodiscard, gnu::always_inline]] const Ref<Object>& objectOf(const UidState& state) const noexcept {
        static const Ref<Object> none;
        return state.objectState != 0 ? m_objectStates[state.objectState - 1].object : none;
    }
    [[nodiscard, gnu::always_inline]] bool hasObject(const UidState& state) const noexcept {
        return state.objectState != 0 && m_objectStates[state.objectState - 1].object;
    }
    // The ObjectState of `uid`, made on first use.
    [[nodiscard]] ObjectState& objectStateOf(std::uint32_t uid) {
        UidState& state = m_uids[uid];
        if (state.objectState == 0) {
            m_objectStates.emplace_back();
            state.objectState = static_cast<std::uint32_t>(m_objectStates.size());
        }
        return m_objectStates[state.objectState - 1];
    }
    [[nodiscard]] static std::uint64_t cacheKey(std::uint32_t uid, Scope scope) {
        return (static_cast<std::uint64_t>(uid) << 32) | scope;
    }

    [[nodiscard]] const KeyedArchiveView& view() const noexcept { return m_archive; }

private:
    // The bytes the archive reads from, when the unarchiver outlives the call that made it.
    std::vector<std::byte> m_ownedBytes;
    KeyedArchiveView m_archive;
    ArchiveLimits m_limits;
    bool m_requiresSecureCoding;
    // The small working tables of one decode, kept per thread between archives like the ScratchVectors.
    struct Tables {
        std::vector<Frame> frames;
        // The names of every allowed set, set after set (sorted, no name twice within a set).
        std::vector<std::string> allowedNames;
        // Per scope: where its names are in allowedNames.
        std::vector<AllowedSet> allowedSets;
        // The element UIDs of the list of texts being read (see tryStringArray).
        std::vector<TextElement> textElements;
        std::vector<ClassCheck> classes;
        // Per class dictionary UID: its class check (index into classes). Class dictionaries are few, so
        // they are searched in order; past the first few, through m_moreClassDictionaries.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> classDictionaries;
        // The values of the keys of the tables being read, frame after frame (see Frame).
        std::vector<plist::FileRef> keyValues;

        void clear() noexcept {
            keyValues.clear();
            frames.clear();
            allowedNames.clear();
            allowedSets.clear();
            textElements.clear();
            classes.clear();
            classDictionaries.clear();
        }
        [[nodiscard]] std::size_t retainedBytes() const noexcept {
            return frames.capacity() * sizeof(Frame) + allowedNames.capacity() * sizeof(std::string) +
                   allowedSets.capacity() * sizeof(AllowedSet) +
                   textElements.capacity() * sizeof(TextElement) + classes.capacity() * sizeof(ClassCheck) +
                   classDictionaries.capacity() * sizeof(std::pair<std::uint32_t, std::uint32_t>) +
                   keyValues.capacity() * sizeof(plist::FileRef);
        }
    };
    static constexpr std::size_t classDictionariesSearched = 8;
    KeptPerThread<Tables, std::size_t{1} << 20U> m_tables;
    std::vector<Frame>& m_frames = m_tables->frames;
    std::vector<std::string>& m_allowedNames = m_tables->allowedNames;
    std::vector<AllowedSet>& m_allowedSets = m_tables->allowedSets;
    Scope m_textScope = noScope;
    ScratchVector<KeyedArchiveView::Entry, 4096> m_entryStack;
    std::vector<KeyedArchiveView::Entry>& m_entries = *m_entryStack;
    // Elements of the collections being decoded (see decodeArrayOfObjects).
    ScratchVector<Ref<Object>, 65536> m_objectStack;
    std::vector<TextElement>& m_textElements = m_tables->textElements;
    // Per `$objects` entry, indexed by UID.
    ScratchVector<UidState, 262144> m_uidStates;
    std::vector<UidState>& m_uids = *m_uidStates;
    ScratchVector<ObjectState, 16384> m_objectStateStack;
    std::vector<ObjectState>& m_objectStates = *m_objectStateStack;
    // Per file object: the first UID that named it (0: none yet; UID 0 is `$null`, never shared).
    ScratchVector<std::uint32_t, 262145> m_ownerStates;
    std::vector<std::uint32_t>& m_ownerOfRef = *m_ownerStates;
    std::vector<std::pair<std::uint32_t, std::uint32_t>>& m_classDictionaries = m_tables->classDictionaries;
    std::unordered_map<std::uint32_t, std::uint32_t> m_moreClassDictionaries;
    std::vector<ClassCheck>& m_classes = m_tables->classes;
    std::vector<plist::FileRef>& m_keyValues = m_tables->keyValues;
    // Per class that reads its keys by position: its table matched to this archive's key ids. A decode meets
    // few such classes, so they are searched in order.
    std::vector<std::pair<const ClassDescription*, KeyedArchiveView::KeyTableIndex>> m_keyTables;
    std::unordered_set<std::uint64_t> m_failedDecodes;
    std::unordered_map<std::uint64_t, bool> m_subtreeChecks;
    std::uint64_t m_decodedObjects = 0;
};

} // namespace platform::detail

namespace platform {

inline detail::UnarchiverCore& KeyedUnarchiver::core() noexcept {
    return static_cast<detail::UnarchiverCore&>(*this);
}

} // namespace platform
