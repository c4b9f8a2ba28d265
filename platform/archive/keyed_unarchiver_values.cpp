// KeyedUnarchiver: the reads of objects and values, with the fast paths of the value reads the records use.
#include "platform/archive/keyed_unarchiver_core.h"
#include "platform/core/unicode.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"

#include <bit>

namespace platform::detail {
namespace {

using plist::FileRef;
using plist::Kind;
using plist::ViewItem;

// What an object built by the decode is charged when its class gives no size: a small value object with its
// allocation's overhead.
constexpr std::uint64_t smallObjectCharge = 64;

// The two kinds of value the records read without making a shared object: what readValue<V> needs to know
// of each.
struct TextValue {
    using Value = String;
    static constexpr std::string_view className = String::runtimeClassName;
    [[nodiscard]] static bool isKind(Kind kind) noexcept { return kind == Kind::String; }
    // The fast pre-check of an entry: true only for an entry the checked read takes for a text of this kind.
    [[nodiscard, gnu::always_inline]] static bool tryEntry(const KeyedArchiveView& archive, std::uint32_t uid,
                                                           ViewItem& item) noexcept {
        return archive.tryTextObject(uid, item);
    }
    // The same pre-check of a file object (`ref` names one), for a UTF-8 text only.
    [[nodiscard, gnu::always_inline]] static bool tryItem(const plist::BinaryPlistView& view, FileRef ref,
                                                          ViewItem& item) noexcept {
        return view.tryString(ref, item) && !item.isUtf16;
    }
    [[nodiscard]] static std::optional<String> make(UnarchiverCore& core, const ViewItem& item) {
        return core.makeText(item);
    }
    // The value of a decoded object, when it is a String: a copy of the shared text is materialised again.
    [[nodiscard]] static std::optional<String> copy(UnarchiverCore& core, const Ref<Object>& object) {
        const auto text = refCast<String>(object);
        if (!text || !core.charge(text->utf8().size())) {
            return std::nullopt;
        }
        return *text;
    }
    [[nodiscard]] static UnarchiverCore::Scope typedScope(UnarchiverCore& core) { return core.textScope(); }
};

struct NumberValue {
    using Value = Number;
    static constexpr std::string_view className = Number::runtimeClassName;
    [[nodiscard]] static bool isKind(Kind kind) noexcept {
        return kind == Kind::Boolean || kind == Kind::Integer || kind == Kind::Real;
    }
    [[nodiscard, gnu::always_inline]] static bool tryEntry(const KeyedArchiveView& archive, std::uint32_t uid,
                                                           ViewItem& item) noexcept {
        return archive.tryObject(uid, item) && isKind(item.kind);
    }
    [[nodiscard, gnu::always_inline]] static bool tryItem(const plist::BinaryPlistView& view, FileRef ref,
                                                          ViewItem& item) noexcept {
        return view.tryItem(ref, item) && isKind(item.kind);
    }
    [[nodiscard]] static std::optional<Number> make(UnarchiverCore& /*core*/, const ViewItem& item) {
        return UnarchiverCore::makeNumber(item);
    }
    [[nodiscard]] static std::optional<Number> copy(UnarchiverCore& /*core*/, const Ref<Object>& object) {
        const auto number = refCast<Number>(object);
        return number ? std::optional<Number>(*number) : std::nullopt;
    }
};

} // namespace

Ref<Object> UnarchiverCore::decodeObjectOfClasses(const AllowedClasses& classNames, std::string_view key) {
    const auto value = readItemForKeyUnlessFailed(key);
    if (!value) {
        return {};
    }
    return decodeValue(*value, internScope(classNames), Typing::Typed);
}

Ref<Object> UnarchiverCore::decodeObject(std::string_view key) {
    if (m_error) {
        return {};
    }
    return decodeObjectAt(valueForKey(key));
}

Ref<Object> UnarchiverCore::decodeObjectAt(std::optional<FileRef> ref) {
    const auto value = readValueUnlessFailed(ref);
    if (!value) {
        return {};
    }
    return decodeValue(*value, m_frames.back().untypedScope, Typing::Untyped);
}

template <typename V, Typing typing>
std::optional<typename V::Value> UnarchiverCore::readValue(std::string_view key) {
    if (m_error) {
        return std::nullopt;
    }
    return readValueAt<V, typing>(valueForKey(key));
}

template <typename V, Typing typing>
std::optional<typename V::Value> UnarchiverCore::readValueAt(std::optional<FileRef> ref) {
    if (m_error || !ref) {
        return std::nullopt;
    }
    Scope scope = m_frames.back().untypedScope;
    if constexpr (typing == Typing::Typed) {
        scope = V::typedScope(*this);
    }
    // The usual form, under a decode that allows the value's class: a UID naming an inline value that nothing
    // has read yet.
    std::uint32_t uid = 0;
    if ((typing == Typing::Typed || scope == anyRegisteredClass) && tryObjectUid(*ref, uid)) {
        if (const auto entry = tryFreshEntry<V>(uid)) {
            return countDecodedUid(uid) ? V::make(*this, *entry) : std::nullopt;
        }
    }
    const auto value = readItem(*ref);
    if (!value) {
        return std::nullopt;
    }
    const InlineEntry inlined = tryInlineEntry<V>(*value, scope, typing);
    switch (inlined.outcome) {
    case InlineEntry::Outcome::Entry:
        return V::make(*this, inlined.entry);
    case InlineEntry::Outcome::Cached:
        return V::copy(*this, inlined.cached);
    case InlineEntry::Outcome::Refused:
        return std::nullopt;
    case InlineEntry::Outcome::General:
        break;
    }
    return V::copy(*this, decodeValue(*value, scope, typing));
}

template <typename V>
inline std::optional<ViewItem> UnarchiverCore::tryValueEntry(std::optional<FileRef> ref, bool& failed) {
    // The steps of readValueAt and tryFreshEntry in their order, each file object read once.
    std::uint32_t uid = 0;
    if (m_error || !ref || m_frames.back().untypedScope != anyRegisteredClass || !tryObjectUid(*ref, uid))
        [[unlikely]] {
        return std::nullopt;
    }
    const std::uint64_t objectRef = m_archive.rawObjectRef(uid);
    if (!m_archive.plist().isObject(objectRef)) [[unlikely]] {
        return std::nullopt;
    }
    std::uint32_t& owner = m_ownerOfRef[static_cast<std::size_t>(objectRef)];
    if (owner == 0) {
        owner = uid;
    }
    UidState& state = m_uids[owner];
    ViewItem item;
    if (!V::tryItem(m_archive.plist(), static_cast<FileRef>(objectRef), item)) [[unlikely]] {
        return std::nullopt;
    }
    if (state.resolved) {
        if (state.kind != ArchiveEntryKind::Inline || !V::isKind(state.inlineKind) || !state.counted ||
            hasObject(state)) [[unlikely]] {
            return std::nullopt;
        }
        return item;
    }
    resolveAsValue(owner, state, item.kind);
    failed = !countDecodedUid(owner);
    return item;
}

inline bool UnarchiverCore::tryTextInto(std::optional<FileRef> ref, std::optional<String>& field) {
    bool failed = false;
    const auto item = tryValueEntry<TextValue>(ref, failed);
    if (!item) {
        return false;
    }
    if (failed) {
        field.reset();
        return true;
    }
    // What makeText does with an ASCII text; anything else it leaves to makeTextOtherwise.
    const auto bytes = m_archive.plist().payloadBytes(*item);
    const std::string_view ascii(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!plist::unicode::isAscii(ascii)) [[unlikely]] {
        field = makeTextOtherwise(*item);
        return true;
    }
    if (!charge(ascii.size())) [[unlikely]] {
        field.reset();
        return true;
    }
    field.emplace(makeStringFromValidatedUtf8(ascii));
    return true;
}

inline std::optional<Number> UnarchiverCore::tryNumber(std::optional<FileRef> ref, bool& handled) {
    bool failed = false;
    const auto item = tryValueEntry<NumberValue>(ref, failed);
    handled = item.has_value();
    if (!item || failed) {
        return std::nullopt;
    }
    return makeNumber(*item);
}

template <typename V> inline std::optional<ViewItem> UnarchiverCore::tryFreshEntry(std::uint32_t& uid) {
    // Recorded as resolve() and tryInlineEntry() would record it.
    uid = canonicalUid(uid);
    UidState& state = m_uids[uid];
    ViewItem item;
    if (state.resolved) [[unlikely]] {
        // A value read again (the archiver writes each distinct number once, so every record names the same
        // Booleans): tryInlineEntry would find the state as it is, count nothing and read the entry again.
        if (state.kind == ArchiveEntryKind::Inline && V::isKind(state.inlineKind) && state.counted &&
            !hasObject(state) && V::tryEntry(m_archive, uid, item)) {
            return item;
        }
        return std::nullopt;
    }
    if (!V::tryEntry(m_archive, uid, item)) {
        return std::nullopt;
    }
    resolveAsValue(uid, state, item.kind);
    return item;
}

template <typename V>
InlineEntry UnarchiverCore::tryInlineEntry(const ViewItem& value, Scope scope, Typing typing) {
    // The two forms that hold a value inline: a plain value (untyped reads only) and a UID to an inline
    // entry. They take the checks decodeValue and decodeReference would apply; every other form is left to
    // them.
    const ClassCheck check{nullptr, V::className, true};
    if (V::isKind(value.kind)) {
        if (typing == Typing::Typed || !isAllowed(check, scope) || !countDecodedObject()) {
            return InlineEntry::refused();
        }
        return InlineEntry::of(value);
    }
    if (value.kind != Kind::Uid || value.payload >= m_archive.objectCount()) {
        return InlineEntry::general();
    }
    const std::uint32_t uid = canonicalUid(static_cast<std::uint32_t>(value.payload));
    std::optional<ViewItem> entry;
    const UidState* state = resolve(uid, &entry);
    if (state == nullptr) {
        return InlineEntry::refused();
    }
    if (state->kind != ArchiveEntryKind::Inline || !V::isKind(state->inlineKind)) {
        return InlineEntry::general();
    }
    if (!isAllowed(check, scope)) {
        return InlineEntry::refused();
    }
    if (hasObject(*state)) {
        return InlineEntry::cachedObject(objectOf(*state));
    }
    // Counted once, whether it is first read as a value or as an object.
    if (!countDecodedUid(uid)) {
        return InlineEntry::refused();
    }
    if (!entry) {
        entry = readObject(uid);
    }
    return entry ? InlineEntry::of(*entry) : InlineEntry::refused();
}

std::optional<std::vector<Ref<Object>>> UnarchiverCore::decodeArrayOfObjects(std::string_view key) {
    const auto value = readItemForKeyUnlessFailed(key);
    if (!value || value->kind != Kind::Array) {
        return std::nullopt;
    }
    // The result holds a reference per element (the element objects are charged as they are built).
    if (!charge(value->count * sizeof(Ref<Object>))) {
        return std::nullopt;
    }
    const Scope scope = m_frames.back().untypedScope;
    // The elements gather on a stack kept between archives (nested collections stack up on it), and the
    // result's one large block is allocated last: glibc's malloc merges every freed small block whenever a
    // large one is asked for, and the many small allocations of the elements would then all take its slow
    // path.
    std::vector<Ref<Object>>& stack = *m_objectStack;
    const std::size_t begin = stack.size();
    auto collected = [&]() -> std::optional<std::vector<Ref<Object>>> {
        for (std::uint64_t i = 0; i < value->count; ++i) {
            const auto uid = readElementUid(*value, i, key);
            if (!uid) {
                return std::nullopt;
            }
            auto object = decodeReference(*uid, scope);
            if (!object) {
                return std::nullopt;
            }
            stack.push_back(std::move(object));
        }
        return std::vector<Ref<Object>>(
            std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(begin)),
            std::make_move_iterator(stack.end()));
    }();
    stack.resize(begin);
    return collected;
}

std::optional<std::uint32_t> UnarchiverCore::readElementUid(const ViewItem& list, std::uint64_t index,
                                                            std::string_view key) {
    // The usual element: a UID of an object other than $null.
    std::uint32_t uid = 0;
    if (index < plist::BinaryPlistView::referenceCount(list) &&
        tryObjectUid(m_archive.plist().rawReference(list, index), uid)) [[likely]] {
        return uid;
    }
    const auto ref = m_archive.plist().reference(list, index);
    if (!ref) {
        failWithError(ref.error());
        return std::nullopt;
    }
    const auto element = readItem(*ref);
    if (!element) {
        return std::nullopt;
    }
    if (element->kind != Kind::Uid) {
        failWithError(
            Error{"archive.bad-reference", "an element of '" + std::string(key) + "' is not a UID"});
        return std::nullopt;
    }
    if (element->payload >= m_archive.objectCount()) {
        failWithError(Error{"archive.bad-reference",
                            "an element of '" + std::string(key) + "' refers past the end of $objects"});
        return std::nullopt;
    }
    if (element->payload == 0) {
        failWithError(Error{"archive.nil-element", "'" + std::string(key) + "' holds a null entry"});
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(element->payload);
}

std::optional<std::vector<String>> UnarchiverCore::decodeStringArrayValue(std::string_view key) {
    if (m_error) {
        return std::nullopt;
    }
    return decodeStringArrayValueAt(valueForKey(key));
}

std::optional<std::vector<String>> UnarchiverCore::decodeStringArrayValueAt(std::optional<FileRef> ref) {
    const auto value = readValueUnlessFailed(ref);
    if (!value) {
        return std::nullopt;
    }
    const Scope scope = m_frames.back().untypedScope;
    if (auto fast = tryStringArray(*value, scope); fast.finished) {
        return std::move(fast.value);
    }
    const auto array = refCast<Array>(decodeValue(*value, scope, Typing::Untyped));
    if (!array) {
        return std::nullopt;
    }
    // Each element's text is copied out of the shared String: charged as it is.
    if (!charge(array->count() * sizeof(String))) {
        return std::nullopt;
    }
    std::optional<std::vector<String>> texts(std::in_place);
    texts->reserve(array->count());
    for (const auto& element : *array) {
        const auto text = refCast<String>(element);
        if (!text || !charge(text->utf8().size())) {
            return std::nullopt;
        }
        texts->push_back(*text);
    }
    return texts;
}

FastRead<std::vector<String>> UnarchiverCore::tryStringArray(const ViewItem& value, Scope scope) {
    using Result = FastRead<std::vector<String>>;
    // The steps and checks of decodeReference and of the platform's array decoding, in their order, so that
    // every failure is the one the general decode would meet; anything else is left to the general decode.
    if (value.kind != Kind::Uid || value.payload == 0 || value.payload >= m_archive.objectCount()) {
        return Result::general();
    }
    const std::uint32_t uid = canonicalUid(static_cast<std::uint32_t>(value.payload));
    std::optional<ViewItem> parsed;
    const UidState* state = resolve(uid, &parsed);
    if (state == nullptr || state->kind != ArchiveEntryKind::Object || hasObject(*state) ||
        state->inProgress) {
        return Result::general();
    }
    const ClassCheck* check = checkClassOf(uid);
    if (check == nullptr || !check->known || !isAllowed(*check, scope) || !check->decodesAsPlainArray ||
        m_frames.size() > m_limits.maxDepth) {
        return Result::general();
    }
    const Scope elementScope =
        check->description->elementsUseEnclosingAllowedClasses ? scope : anyRegisteredClass;
    if (!m_failedDecodes.empty() && m_failedDecodes.contains(cacheKey(uid, elementScope))) {
        return Result::general();
    }
    const auto list = tryPlainArrayList(uid, parsed);
    if (!list) {
        return Result::general();
    }
    // The elements must all be inline texts the scope allows before anything is counted or made.
    static const ClassCheck textCheck{nullptr, String::runtimeClassName, true};
    if (!isAllowed(textCheck, elementScope) || !tryTextElements(*list)) {
        return Result::general();
    }
    return makeTextElements(uid);
}

std::optional<ViewItem> UnarchiverCore::tryPlainArrayList(std::uint32_t uid,
                                                          const std::optional<ViewItem>& parsed) {
    const auto dictionary = parsed ? parsed : readObject(uid);
    if (!dictionary) {
        return std::nullopt;
    }
    const auto begin = static_cast<std::uint32_t>(m_entries.size());
    if (auto read =
            m_archive.readEntries(*dictionary, m_entries, "an object dictionary", "archive.bad-object");
        !read) {
        m_entries.resize(begin);
        return std::nullopt;
    }
    std::optional<FileRef> listRef;
    for (std::uint32_t i = begin; i < m_entries.size(); ++i) {
        if (m_entries[i].key == KeyedArchiveView::objectsKey) {
            listRef = m_entries[i].value;
            break;
        }
    }
    m_entries.resize(begin);
    const auto list = listRef ? readItem(*listRef) : std::nullopt;
    if (!list || list->kind != Kind::Array) {
        return std::nullopt;
    }
    return list;
}

bool UnarchiverCore::tryTextElements(const ViewItem& list) {
    // Looked at without failing the archive, so that a broken element fails it where the general decode
    // would. The element UIDs are kept for the second pass, which then cannot meet a bad reference.
    const plist::BinaryPlistView& view = m_archive.plist();
    m_textElements.clear();
    for (std::uint64_t i = 0; i < list.count; ++i) {
        std::uint32_t textUid = 0;
        if (!tryObjectUid(view.rawReference(list, i), textUid)) {
            return false;
        }
        textUid = canonicalUid(textUid);
        const UidState& known = m_uids[textUid];
        ViewItem text;
        if (known.resolved ? known.kind != ArchiveEntryKind::Inline || known.inlineKind != Kind::String
                           : !m_archive.tryTextObject(textUid, text)) {
            return false;
        }
        // An element read before is read again for its text here when it can be, in the usual form.
        const bool parsed = !known.resolved || (!hasObject(known) && m_archive.tryTextObject(textUid, text));
        m_textElements.push_back(TextElement{textUid, parsed, text});
    }
    return true;
}

FastRead<std::vector<String>> UnarchiverCore::makeTextElements(std::uint32_t uid) {
    using Result = FastRead<std::vector<String>>;
    // From here on the general decode would count the array, then each text once, and read each text.
    // Every element is a text of its own in the result, however many name one archived text: each is
    // charged.
    if (!countDecodedUid(uid) || !charge(m_textElements.size() * sizeof(String))) {
        return Result::done(std::nullopt); // the archive has failed
    }
    std::vector<String> texts;
    texts.reserve(m_textElements.size());
    for (const auto& [textUid, parsed, textItem] : m_textElements) {
        const UidState& elementState = m_uids[textUid];
        if (hasObject(elementState)) {
            // A reference of its own while it is read, not one into a temporary Ref.
            const Ref<String> text = refCast<String>(objectOf(elementState));
            if (!charge(text->utf8().size())) {
                return Result::done(std::nullopt);
            }
            texts.push_back(*text);
            continue;
        }
        if (!countDecodedUid(textUid)) {
            return Result::done(std::nullopt);
        }
        // Only the text itself can fail now (and then fails the archive).
        if (!parsed) {
            const auto read = readObject(textUid);
            auto text = read ? makeText(*read) : std::nullopt;
            if (!text) {
                return Result::done(std::nullopt);
            }
            texts.push_back(std::move(*text));
            continue;
        }
        // The usual ASCII text is made in the list, as makeText would make it.
        const auto bytes = m_archive.plist().payloadBytes(textItem);
        const std::string_view ascii(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!textItem.isUtf16 && plist::unicode::isAscii(ascii)) [[likely]] {
            if (!charge(ascii.size())) {
                return Result::done(std::nullopt);
            }
            texts.push_back(makeStringFromValidatedUtf8(ascii));
            continue;
        }
        auto text = makeTextOtherwise(textItem);
        if (!text) {
            return Result::done(std::nullopt);
        }
        texts.push_back(std::move(*text));
    }
    return Result::done(std::move(texts));
}

Ref<Object> UnarchiverCore::decodeValue(const ViewItem& value, Scope scope, Typing typing) {
    if (value.kind == Kind::Uid) {
        if (value.payload >= m_archive.objectCount()) {
            failWithError(Error{"archive.bad-reference",
                                "a UID refers to " + uidText(static_cast<std::uint32_t>(value.payload)) +
                                    ", past the end of $objects"});
            return {};
        }
        return decodeReference(static_cast<std::uint32_t>(value.payload), scope);
    }
    // A plain value (from a scalar write) is not an object: a typed decode does not accept it, the untyped
    // read hands it out as the value object it stands for.
    if (typing == Typing::Typed) {
        return {};
    }
    const std::string_view className = inlineClassName(value.kind);
    if (className.empty()) {
        return {};
    }
    ClassCheck check;
    check.className = className;
    check.known = true;
    if (!isAllowed(check, scope) || !countDecodedObject()) {
        return {};
    }
    return makeInlineValue(value);
}

Ref<Object> UnarchiverCore::decodeReference(std::uint32_t uid, Scope scope) {
    if (m_error) {
        return {};
    }
    if (uid >= m_archive.objectCount()) {
        failWithError(
            Error{"archive.bad-reference", "a UID refers to " + uidText(uid) + ", past the end of $objects"});
        return {};
    }
    uid = canonicalUid(uid);
    // An object met for the first time is parsed once, here, for both the class check and its entries.
    std::optional<ViewItem> parsed;
    const UidState* state = resolve(uid, &parsed);
    if (state == nullptr) {
        return {};
    }
    if (state->kind == ArchiveEntryKind::Null) {
        return {};
    }
    if (state->kind == ArchiveEntryKind::ClassDictionary || state->kind == ArchiveEntryKind::Invalid) {
        failWithError(
            Error{"archive.bad-reference", "a UID refers to " + uidText(uid) + ", which is not an object"});
        return {};
    }
    // The class check comes first, on every decode, so that no object of a refused class is ever built and a
    // cached object is handed out only to a decode that allows it.
    const ClassCheck* check = checkClassOf(uid);
    if (check == nullptr || !check->known || !isAllowed(*check, scope)) {
        return {};
    }
    const ClassDescription* description = check->description;
    const bool inheritsScope = description != nullptr && description->elementsUseEnclosingAllowedClasses;
    // A reference of its own: the subtree check may add ObjectStates, which moves them.
    if (Ref<Object> cached = objectOf(m_uids[uid])) {
        if (inheritsScope && scope != anyRegisteredClass && !subtreeAllowed(uid, scope, 0)) {
            return {};
        }
        return cached;
    }
    if (description == nullptr) {
        if (!countDecodedUid(uid)) {
            return {};
        }
        const auto item = readObject(uid);
        Ref<Object> value = item ? makeInlineValue(*item) : Ref<Object>();
        objectStateOf(uid).object = value;
        return value;
    }

    const Scope elementScope = inheritsScope ? scope : anyRegisteredClass;
    const std::uint64_t failureKey = cacheKey(uid, elementScope);
    if (!m_failedDecodes.empty() && m_failedDecodes.contains(failureKey)) {
        return {};
    }
    if (m_uids[uid].inProgress) {
        failWithError(
            Error{"archive.cycle", uidText(uid) + " refers to itself through the objects it holds"});
        return {};
    }
    if (m_frames.size() > m_limits.maxDepth) {
        failWithError(Error{"archive.limit.depth", "objects are nested deeper than maxDepth (" +
                                                       std::to_string(m_limits.maxDepth) + ")"});
        return {};
    }
    const auto dictionary = parsed ? parsed : readObject(uid);
    if (!dictionary) {
        return {};
    }
    Frame frame;
    frame.untypedScope = elementScope;
    const auto unwind = [this, &frame] {
        m_entries.resize(frame.begin);
        m_keyValues.resize(frame.keyValuesBegin);
    };
    if (auto read = readObjectEntries(*dictionary, *description, frame); !read) {
        unwind();
        failWithError(read.error());
        return {};
    }
    // Once per object, also when a read of its texts as values (decodeStringArrayValue) counted it first.
    if (!countDecodedUid(uid) ||
        !charge(description->instanceSize != 0 ? description->instanceSize : smallObjectCharge)) {
        unwind();
        return {};
    }

    m_uids[uid].inProgress = true;
    m_frames.push_back(frame);
    Ref<Object> object = description->decode(*this);
    m_frames.pop_back();
    unwind();
    m_uids[uid].inProgress = false;

    if (m_error) {
        return {};
    }
    if (!object) {
        m_failedDecodes.insert(failureKey);
        return {};
    }
    objectStateOf(uid).object = object;
    return object;
}

Expected<void> UnarchiverCore::readObjectEntries(const ViewItem& dictionary,
                                                 const ClassDescription& description, Frame& frame) {
    frame.begin = static_cast<std::uint32_t>(m_entries.size());
    frame.cursor = frame.begin;
    frame.keyValuesBegin = static_cast<std::uint32_t>(m_keyValues.size());
    Expected<void> read;
    if (description.archivedKeys.empty()) {
        read = m_archive.readEntries(dictionary, m_entries, "an object dictionary", "archive.bad-object");
    } else {
        frame.keyTable = description.archivedKeys;
        m_keyValues.resize(frame.keyValuesBegin + description.archivedKeys.size(), noValue);
        const std::span<FileRef> values(m_keyValues.data() + frame.keyValuesBegin,
                                        description.archivedKeys.size());
        read = m_archive.readEntries(dictionary, keyTableIndex(description), values, m_entries,
                                     "an object dictionary", "archive.bad-object");
    }
    frame.end = static_cast<std::uint32_t>(m_entries.size());
    return read;
}

KeyedArchiveView::KeyTableIndex& UnarchiverCore::keyTableIndex(const ClassDescription& description) {
    for (auto& [known, index] : m_keyTables) {
        if (known == &description) {
            return index;
        }
    }
    return m_keyTables
        .emplace_back(&description, KeyedArchiveView::KeyTableIndex{description.archivedKeys, {}})
        .second;
}

std::optional<String> UnarchiverCore::makeText(const ViewItem& value) {
    // ASCII and converted UTF-16 are valid UTF-8 by construction.
    if (!value.isUtf16 && value.kind == Kind::String) [[likely]] {
        const auto bytes = m_archive.plist().payloadBytes(value);
        const std::string_view ascii(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (plist::unicode::isAscii(ascii)) [[likely]] {
            if (!charge(ascii.size())) [[unlikely]] {
                return std::nullopt;
            }
            return makeStringFromValidatedUtf8(ascii);
        }
    }
    return makeTextOtherwise(value);
}

std::optional<String> UnarchiverCore::makeTextOtherwise(const ViewItem& value) {
    if (!value.isUtf16) {
        const auto text = m_archive.plist().asciiText(value); // fails: the text is not ASCII
        if (!text) {
            failWithError(text.error());
            return std::nullopt;
        }
        if (!charge(text->size())) {
            return std::nullopt;
        }
        return makeStringFromValidatedUtf8(*text);
    }
    // The conversion and the text made from it: a UTF-16 unit becomes at most three bytes of UTF-8.
    if (!charge(value.count * 3 * 2)) {
        return std::nullopt;
    }
    std::string converted;
    if (auto ok = m_archive.plist().appendText(value, converted); !ok) {
        failWithError(ok.error());
        return std::nullopt;
    }
    return makeStringFromValidatedUtf8(converted);
}

std::optional<Number> UnarchiverCore::makeNumber(const ViewItem& value) {
    switch (value.kind) {
    case Kind::Boolean:
        return Number::fromBool(value.payload != 0);
    case Kind::Integer: {
        const plist::Integer integer = plist::BinaryPlistView::integer(value);
        if (integer.fitsSigned()) {
            return Number::fromInt64(integer.signedValue());
        }
        return Number::fromUInt64(integer.unsignedValue());
    }
    case Kind::Real: {
        const plist::Real real = plist::BinaryPlistView::real(value);
        if (real.isFloat32) {
            return Number::fromFloat(static_cast<float>(real.value));
        }
        return Number::fromDouble(real.value);
    }
    default:
        return std::nullopt;
    }
}

Ref<Object> UnarchiverCore::makeInlineValue(const ViewItem& value) {
    switch (value.kind) {
    case Kind::String: {
        auto text = charge(smallObjectCharge) ? makeText(value) : std::nullopt;
        return text ? Ref<Object>(makeRef<String>(std::move(*text))) : Ref<Object>();
    }
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Real:
        return charge(smallObjectCharge) ? makeRef<Number>(*makeNumber(value)) : Ref<Object>();
    case Kind::Data: {
        const auto bytes = m_archive.plist().payloadBytes(value);
        return charge(smallObjectCharge + bytes.size()) ? makeRef<Data>(bytes) : Ref<Object>();
    }
    case Kind::Date:
        return charge(smallObjectCharge) ? makeRef<Date>(std::bit_cast<double>(value.payload))
                                         : Ref<Object>();
    case Kind::Null:
    case Kind::Uid:
    case Kind::Array:
    case Kind::Set:
    case Kind::Dictionary:
        return {};
    }
    return {};
}

} // namespace platform::detail

namespace platform {

using plist::Kind;

Ref<Object> KeyedUnarchiver::decodeObjectOfClasses(const AllowedClasses& classNames, std::string_view key) {
    return core().decodeObjectOfClasses(classNames, key);
}

Ref<Object> KeyedUnarchiver::decodeObject(std::string_view key) {
    return core().decodeObject(key);
}

std::optional<String> KeyedUnarchiver::decodeStringValue(std::string_view key) {
    return core().readValue<detail::TextValue, detail::Typing::Untyped>(key);
}

std::optional<String> KeyedUnarchiver::decodeTypedStringValue(std::string_view key) {
    return core().readValue<detail::TextValue, detail::Typing::Typed>(key);
}

std::optional<Number> KeyedUnarchiver::decodeNumberValue(std::string_view key) {
    return core().readValue<detail::NumberValue, detail::Typing::Untyped>(key);
}

std::optional<std::vector<String>> KeyedUnarchiver::decodeStringArrayValue(std::string_view key) {
    return core().decodeStringArrayValue(key);
}

std::optional<std::vector<Ref<Object>>> KeyedUnarchiver::decodeArrayOfObjects(std::string_view key) {
    return core().decodeArrayOfObjects(key);
}

void KeyedFields::readText(std::size_t position, std::optional<String>& field) {
    detail::UnarchiverCore& core = m_coder.core();
    const auto ref = core.valueForTableKey(m_keys, position);
    if (!core.tryTextInto(ref, field)) {
        field = core.readValueAt<detail::TextValue, detail::Typing::Untyped>(ref);
    }
}

std::optional<Number> KeyedFields::decodeNumberValue(std::size_t position) {
    detail::UnarchiverCore& core = m_coder.core();
    const auto ref = core.valueForTableKey(m_keys, position);
    bool handled = false;
    auto number = core.tryNumber(ref, handled);
    if (handled) {
        return number;
    }
    return core.readValueAt<detail::NumberValue, detail::Typing::Untyped>(ref);
}

std::optional<std::vector<String>> KeyedFields::decodeStringArrayValue(std::size_t position) {
    detail::UnarchiverCore& core = m_coder.core();
    return core.decodeStringArrayValueAt(core.valueForTableKey(m_keys, position));
}

Ref<Object> KeyedFields::decodeObject(std::size_t position) {
    detail::UnarchiverCore& core = m_coder.core();
    return core.decodeObjectAt(core.valueForTableKey(m_keys, position));
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    const auto value = core().readItemForKey(key);
    if (!value) {
        return false;
    }
    if (value->kind == Kind::Boolean) {
        return value->payload != 0;
    }
    if (value->kind == Kind::Integer) {
        const plist::Integer integer = plist::BinaryPlistView::integer(*value);
        return !integer.isNegative && integer.bits == 1;
    }
    return false;
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    const auto value = core().readItemForKey(key);
    if (!value || value->kind != Kind::Integer) {
        return 0;
    }
    const plist::Integer integer = plist::BinaryPlistView::integer(*value);
    return integer.fitsSigned() ? integer.signedValue() : 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    const auto value = core().readItemForKey(key);
    if (!value) {
        return 0.0;
    }
    if (value->kind == Kind::Real) {
        return plist::BinaryPlistView::real(*value).value;
    }
    if (value->kind == Kind::Integer) {
        const plist::Integer integer = plist::BinaryPlistView::integer(*value);
        return integer.fitsSigned() ? static_cast<double>(integer.signedValue())
                                    : static_cast<double>(integer.unsignedValue());
    }
    return 0.0;
}

} // namespace platform
