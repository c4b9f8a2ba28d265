// KeyedUnarchiver: rebuilds objects from an untrusted keyed archive, with secure (class-checked) decoding.
#include "platform/archive/keyed_unarchiver.h"

#include "platform/archive/equal_bytes.h"
#include "platform/plist/unicode.h"
#include "platform/runtime/log_quote.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/number.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <new>

namespace platform {
namespace {

using plist::FileRef;
using plist::Kind;
using plist::ViewItem;

// What an object built by the decode is charged when its class gives no size: a small value object with its
// allocation's overhead.
constexpr std::uint64_t smallObjectCharge = 64;

std::string uidText(std::uint32_t uid) {
    return "$objects[" + std::to_string(uid) + "]";
}

// The class an inline value stands for; empty for kinds that are never inline values.
std::string_view inlineClassName(Kind kind) {
    switch (kind) {
    case Kind::String:
        return "NSString";
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Real:
        return "NSNumber";
    case Kind::Data:
        return "NSData";
    case Kind::Date:
        return "NSDate";
    case Kind::Null:
    case Kind::Uid:
    case Kind::Array:
    case Kind::Set:
    case Kind::Dictionary:
        return {};
    }
    return {};
}

// Whether an archived key (escaped: a leading '$' doubled) is the key a decoding constructor asked for.
bool isArchivedKey(std::string_view archived, std::string_view key) {
    if (!key.empty() && key.front() == '$') {
        return archived.size() == key.size() + 1 && archived.front() == '$' && archived.substr(1) == key;
    }
    return archived.size() == key.size() && equalBytes(archived.data(), key.data(), key.size());
}

} // namespace

KeyedUnarchiver::KeyedUnarchiver(const ClassRegistry& registry, KeyedArchiveView archive,
                                 const ArchiveLimits& limits, bool requiresSecureCoding,
                                 std::vector<std::byte> ownedBytes)
    : m_registry(registry), m_ownedBytes(std::move(ownedBytes)), m_archive(std::move(archive)),
      m_limits(limits), m_requiresSecureCoding(requiresSecureCoding) {
    // Sized by the $objects array, whose references the checked bytes hold, so these are not claims.
    const std::size_t count = m_archive.objectCount();
    m_uids.resize(count);
    m_ownerOfRef.assign(static_cast<std::size_t>(m_archive.plist().objectCount()), 0);
    m_entries.assign(m_archive.topEntries().begin(), m_archive.topEntries().end());
    m_frames.push_back(Frame{0, static_cast<std::uint32_t>(m_entries.size()), 0, anyRegisteredClass, 0});
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

Expected<std::unique_ptr<KeyedUnarchiver>> KeyedUnarchiver::make(const ClassRegistry& registry,
                                                                 std::span<const std::byte> bytes,
                                                                 const ArchiveLimits& limits,
                                                                 bool requiresSecureCoding,
                                                                 std::vector<std::byte> ownedBytes) {
    auto archive = KeyedArchiveView::create(bytes, limits);
    if (!archive) {
        return Unexpected{archive.error()};
    }
    return std::unique_ptr<KeyedUnarchiver>(new KeyedUnarchiver(registry, std::move(*archive), limits,
                                                                requiresSecureCoding, std::move(ownedBytes)));
}

Expected<std::unique_ptr<KeyedUnarchiver>> KeyedUnarchiver::create(const ClassRegistry& registry,
                                                                   std::span<const std::byte> bytes,
                                                                   const ArchiveLimits& limits,
                                                                   bool requiresSecureCoding) {
    // The unarchiver outlives this call and reads objects only when asked, so it reads from its own copy
    // (moving the vector keeps its buffer where the reader sees it).
    std::vector<std::byte> owned(bytes.begin(), bytes.end());
    const std::span<const std::byte> view(owned);
    return make(registry, view, limits, requiresSecureCoding, std::move(owned));
}

Expected<Ref<Object>> KeyedUnarchiver::unarchivedObjectOfClasses(const ClassRegistry& registry,
                                                                 const AllowedClasses& allowedClasses,
                                                                 std::span<const std::byte> bytes,
                                                                 const ArchiveLimits& limits) {
    auto unarchiver = make(registry, bytes, limits, true, {});
    if (!unarchiver) {
        return Unexpected{unarchiver.error()};
    }
    return (*unarchiver)->decodeRootSafely(&allowedClasses);
}

Expected<Ref<Object>> KeyedUnarchiver::unarchivedObject(const ClassRegistry& registry,
                                                        std::span<const std::byte> bytes,
                                                        const ArchiveLimits& limits) {
    auto unarchiver = make(registry, bytes, limits, false, {});
    if (!unarchiver) {
        return Unexpected{unarchiver.error()};
    }
    return (*unarchiver)->decodeRootSafely(nullptr);
}

Expected<Ref<Object>> KeyedUnarchiver::decodeRootSafely(const AllowedClasses* allowedClasses) noexcept {
    // The budget keeps a decode's memory bounded, but a decoding constructor or a process already short of
    // memory may still throw; that fails this archive, not the process that reads it.
    try {
        return decodeRoot(allowedClasses);
    } catch (const std::bad_alloc&) {
        return makeError("archive.limit.memory", "out of memory while decoding the archive");
    } catch (const std::exception& exception) {
        return makeError("archive.exception", "decoding failed: " + quoteForLog(exception.what()));
    } catch (...) {
        return makeError("archive.exception", "decoding failed");
    }
}

Expected<Ref<Object>> KeyedUnarchiver::decodeRoot(const AllowedClasses* allowedClasses) {
    const auto root = itemForKey("root");
    if (m_error) {
        return Unexpected{*m_error};
    }
    if (!root) {
        return makeError("archive.root-missing", "$top has no \"root\"");
    }
    Ref<Object> object;
    if (root->kind != Kind::Uid) {
        if (allowedClasses != nullptr) {
            return makeError("archive.root-refused", "the root is a plain value, not an object");
        }
        object = decodeValue(*root, anyRegisteredClass, false);
    } else {
        // The envelope checked that UIDs in $top are below the number of $objects.
        const auto uid = static_cast<std::uint32_t>(root->payload);
        if (uid == 0) {
            return makeError("archive.root-missing", "the root is a null entry");
        }
        const Scope scope = allowedClasses != nullptr ? internScope(*allowedClasses) : anyRegisteredClass;
        const ClassCheck* check = checkClassOf(uid);
        if (m_error) {
            return Unexpected{*m_error};
        }
        if (check == nullptr || !check->known) {
            return makeError("archive.root-unknown-class",
                             "cannot decode an object of class '" +
                                 (check != nullptr ? quoteForLog(check->className) : std::string("?")) + "'");
        }
        if (!isAllowed(*check, scope)) {
            return makeError("archive.root-refused",
                             "the root's class '" + quoteForLog(check->className) + "' is not allowed");
        }
        object = decodeReference(uid, scope);
    }
    if (m_error) {
        return Unexpected{*m_error};
    }
    if (!object) {
        return makeError("archive.root-undecodable", "the root object's decoding yielded no object");
    }
    return object;
}

KeyedUnarchiver::Scope KeyedUnarchiver::textScope() {
    if (m_textScope == noScope) {
        m_textScope = internScope({String::runtimeClassName});
    }
    return m_textScope;
}

KeyedUnarchiver::Scope KeyedUnarchiver::internScope(const AllowedClasses& classNames) {
    // Typed decodes name the same few sets over and over: compare as sets before building anything.
    const auto sameSet = [&](const std::vector<std::string>& known) {
        for (const std::string_view name : classNames) {
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                return false;
            }
        }
        for (const std::string& name : known) {
            if (std::find(classNames.begin(), classNames.end(), name) == classNames.end()) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t i = 0; i < m_allowedSets.size(); ++i) {
        if (sameSet(m_allowedSets[i])) {
            return static_cast<Scope>(i);
        }
    }
    std::vector<std::string> names(classNames.begin(), classNames.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    m_allowedSets.push_back(std::move(names));
    return static_cast<Scope>(m_allowedSets.size() - 1);
}

std::optional<FileRef> KeyedUnarchiver::valueForKey(std::string_view key) {
    Frame& frame = m_frames.back();
    // Records read their keys in the order they wrote them, so the entry after the last one found is
    // usually the one asked for; otherwise every entry is looked at.
    if (frame.cursor < frame.end && isArchivedKey(m_archive.keyText(m_entries[frame.cursor].key), key)) {
        return m_entries[frame.cursor++].value;
    }
    return searchForKey(frame, key);
}

std::optional<FileRef> KeyedUnarchiver::searchForKey(Frame& frame, std::string_view key) {
    // valueForKey has looked at the entry at the cursor.
    for (std::uint32_t i = frame.cursor + 1; i < frame.end; ++i) {
        if (isArchivedKey(m_archive.keyText(m_entries[i].key), key)) {
            frame.cursor = i + 1;
            return m_entries[i].value;
        }
    }
    for (std::uint32_t i = frame.begin; i < frame.cursor; ++i) {
        if (isArchivedKey(m_archive.keyText(m_entries[i].key), key)) {
            frame.cursor = i + 1;
            return m_entries[i].value;
        }
    }
    return std::nullopt;
}

std::optional<ViewItem> KeyedUnarchiver::readItem(FileRef ref) {
    ViewItem item;
    if (m_archive.plist().tryItem(ref, item)) [[likely]] {
        return item;
    }
    auto checked = m_archive.plist().item(ref);
    if (!checked) {
        failWithError(checked.error());
        return std::nullopt;
    }
    return *checked;
}

std::optional<ViewItem> KeyedUnarchiver::readObject(std::uint32_t uid) {
    ViewItem item;
    if (m_archive.tryObject(uid, item)) [[likely]] {
        return item;
    }
    const auto ref = m_archive.objectRef(uid);
    if (!ref) {
        failWithError(ref.error());
        return std::nullopt;
    }
    return readItem(*ref);
}

std::optional<ViewItem> KeyedUnarchiver::itemForKeyUnlessFailed(std::string_view key) {
    if (m_error) {
        return std::nullopt;
    }
    return itemForKey(key);
}

std::optional<ViewItem> KeyedUnarchiver::itemForKey(std::string_view key) {
    const auto value = valueForKey(key);
    if (!value) {
        return std::nullopt;
    }
    return readItem(*value);
}

Ref<Object> KeyedUnarchiver::decodeObjectOfClasses(const AllowedClasses& classNames, std::string_view key) {
    const auto value = itemForKeyUnlessFailed(key);
    if (!value) {
        return {};
    }
    return decodeValue(*value, internScope(classNames), true);
}

Ref<Object> KeyedUnarchiver::decodeObject(std::string_view key) {
    const auto value = itemForKeyUnlessFailed(key);
    if (!value) {
        return {};
    }
    return decodeValue(*value, m_frames.back().untypedScope, false);
}

std::optional<ViewItem> KeyedUnarchiver::inlineEntry(const ViewItem& value, Scope scope, bool typed,
                                                     bool isText, bool& handled, Ref<Object>& cached) {
    // The two forms that hold a value inline: a plain value (untyped reads only) and a UID to an inline
    // entry. They take the checks decodeValue and decodeReference would apply; every other form is left to
    // them (handled stays false).
    const auto isWanted = [isText](Kind kind) {
        return isText ? kind == Kind::String
                      : (kind == Kind::Boolean || kind == Kind::Integer || kind == Kind::Real);
    };
    ClassCheck check;
    check.className =
        isText ? std::string_view(String::runtimeClassName) : std::string_view(Number::runtimeClassName);
    check.known = true;
    handled = false;
    if (isWanted(value.kind)) {
        handled = true;
        if (typed || !isAllowed(check, scope) || !countDecodedObject()) {
            return std::nullopt;
        }
        return value;
    }
    if (value.kind != Kind::Uid || value.payload >= m_archive.objectCount()) {
        return std::nullopt;
    }
    const std::uint32_t uid = canonicalUid(static_cast<std::uint32_t>(value.payload));
    std::optional<ViewItem> entry;
    const UidState* state = resolve(uid, &entry);
    if (state == nullptr) {
        handled = true;
        return std::nullopt;
    }
    if (state->kind != ArchiveEntryKind::Inline || !isWanted(state->inlineKind)) {
        return std::nullopt;
    }
    handled = true;
    if (!isAllowed(check, scope)) {
        return std::nullopt;
    }
    if (state->object) {
        cached = state->object;
        return std::nullopt;
    }
    // Counted once, whether it is first read as a value or as an object.
    if (!countDecodedUid(uid)) {
        return std::nullopt;
    }
    if (entry) {
        return entry;
    }
    return readObject(uid);
}

std::optional<String> KeyedUnarchiver::decodeStringValue(std::string_view key, bool typed) {
    if (m_error) {
        return std::nullopt;
    }
    const auto ref = valueForKey(key);
    if (!ref) {
        return std::nullopt;
    }
    const Scope scope = typed ? textScope() : m_frames.back().untypedScope;
    // The usual form: a UID naming an inline text that nothing has read yet, under a decode that allows
    // texts. Read straight, with what resolve() and inlineEntry() would record; every other form goes the
    // general way.
    std::uint32_t uid = 0;
    if ((typed || scope == anyRegisteredClass) && tryObjectUid(*ref, uid)) {
        uid = canonicalUid(uid);
        UidState& state = m_uids[uid];
        ViewItem item;
        if (!state.resolved && m_archive.tryTextObject(uid, item)) {
            state.kind = ArchiveEntryKind::Inline;
            state.inlineKind = Kind::String;
            state.resolved = true;
            return countDecodedUid(uid) ? makeText(item) : std::nullopt;
        }
    }
    const auto value = readItem(*ref);
    if (!value) {
        return std::nullopt;
    }
    bool handled = false;
    Ref<Object> cached;
    if (const auto entry = inlineEntry(*value, scope, typed, true, handled, cached)) {
        return makeText(*entry);
    }
    if (cached) {
        // A copy of the shared text is materialised again.
        const auto& text = *refCast<String>(cached);
        if (!charge(text.utf8().size())) {
            return std::nullopt;
        }
        return text;
    }
    if (handled) {
        return std::nullopt;
    }
    const auto text = refCast<String>(decodeValue(*value, scope, typed));
    if (!text || !charge(text->utf8().size())) {
        return std::nullopt;
    }
    return *text;
}

std::optional<Number> KeyedUnarchiver::decodeNumberValue(std::string_view key) {
    if (m_error) {
        return std::nullopt;
    }
    const auto ref = valueForKey(key);
    if (!ref) {
        return std::nullopt;
    }
    const Scope scope = m_frames.back().untypedScope;
    // The usual form, as for texts: a UID naming an inline number that nothing has read yet, under a decode
    // that allows any class.
    std::uint32_t uid = 0;
    if (scope == anyRegisteredClass && tryObjectUid(*ref, uid)) {
        uid = canonicalUid(uid);
        UidState& state = m_uids[uid];
        ViewItem item;
        if (!state.resolved && m_archive.tryObject(uid, item) &&
            (item.kind == Kind::Boolean || item.kind == Kind::Integer || item.kind == Kind::Real)) {
            state.kind = ArchiveEntryKind::Inline;
            state.inlineKind = item.kind;
            state.resolved = true;
            return countDecodedUid(uid) ? makeNumber(item) : std::nullopt;
        }
    }
    const auto value = readItem(*ref);
    if (!value) {
        return std::nullopt;
    }
    bool handled = false;
    Ref<Object> cached;
    if (const auto entry = inlineEntry(*value, scope, false, false, handled, cached)) {
        return makeNumber(*entry);
    }
    if (cached) {
        return *refCast<Number>(cached);
    }
    if (handled) {
        return std::nullopt;
    }
    const auto number = refCast<Number>(decodeValue(*value, scope, false));
    return number ? std::optional<Number>(*number) : std::nullopt;
}

Ref<Object> KeyedUnarchiver::decodeUnkeyedObject() {
    if (m_error) {
        return {};
    }
    Frame& frame = m_frames.back();
    // Unkeyed values live under the archiver's own "$n" keys, which are not escaped.
    const std::string archived = "$" + std::to_string(frame.nextUnkeyed++);
    std::optional<FileRef> value;
    for (std::uint32_t i = frame.begin; i < frame.end; ++i) {
        if (m_archive.keyText(m_entries[i].key) == archived) {
            value = m_entries[i].value;
            break;
        }
    }
    if (!value) {
        return {};
    }
    const auto item = readItem(*value);
    if (!item) {
        return {};
    }
    return decodeValue(*item, m_frames.back().untypedScope, false);
}

bool KeyedUnarchiver::containsValue(std::string_view key) {
    return valueForKey(key).has_value();
}

bool KeyedUnarchiver::containsNullEntry(std::string_view key) {
    // Only UID 0 is a null entry (the envelope made it "$null").
    const auto value = itemForKey(key);
    return value && value->kind == Kind::Uid && value->payload == 0;
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    const auto value = itemForKey(key);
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
    const auto value = itemForKey(key);
    if (!value || value->kind != Kind::Integer) {
        return 0;
    }
    const plist::Integer integer = plist::BinaryPlistView::integer(*value);
    return integer.fitsSigned() ? integer.signedValue() : 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    const auto value = itemForKey(key);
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

std::optional<std::vector<Ref<Object>>> KeyedUnarchiver::decodeArrayOfObjects(std::string_view key) {
    const auto value = itemForKeyUnlessFailed(key);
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
    const auto collected = [&]() -> std::optional<std::vector<Ref<Object>>> {
        for (std::uint64_t i = 0; i < value->count; ++i) {
            const auto uid = elementUid(*value, i, key);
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

std::optional<std::uint32_t> KeyedUnarchiver::elementUid(const ViewItem& list, std::uint64_t index,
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

std::optional<std::vector<String>> KeyedUnarchiver::decodeStringArrayValue(std::string_view key) {
    const auto value = itemForKeyUnlessFailed(key);
    if (!value) {
        return std::nullopt;
    }
    const Scope scope = m_frames.back().untypedScope;
    std::optional<std::vector<String>> texts;
    if (readStringArrayDirectly(*value, scope, texts)) {
        return texts;
    }
    const auto array = refCast<Array>(decodeValue(*value, scope, false));
    if (!array) {
        return std::nullopt;
    }
    // Each element's text is copied out of the shared String: charged as it is.
    if (!charge(array->count() * sizeof(String))) {
        return std::nullopt;
    }
    texts.emplace();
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

bool KeyedUnarchiver::readStringArrayDirectly(const ViewItem& value, Scope scope,
                                              std::optional<std::vector<String>>& out) {
    // The steps and checks of decodeReference and of the platform's array decoding, in their order, so that
    // every failure is the one the general decode would meet; anything else is left to the general decode.
    if (value.kind != Kind::Uid || value.payload == 0 || value.payload >= m_archive.objectCount()) {
        return false;
    }
    const std::uint32_t uid = canonicalUid(static_cast<std::uint32_t>(value.payload));
    std::optional<ViewItem> parsed;
    const UidState* state = resolve(uid, &parsed);
    if (state == nullptr || state->kind != ArchiveEntryKind::Object || state->object || state->inProgress) {
        return false;
    }
    const ClassCheck* check = checkClassOf(uid);
    if (check == nullptr || !check->known || !isAllowed(*check, scope) ||
        !check->description->decodesAsPlainArray || m_frames.size() > m_limits.maxDepth) {
        return false;
    }
    const Scope elementScope =
        check->description->elementsUseEnclosingAllowedClasses ? scope : anyRegisteredClass;
    if (!m_failedDecodes.empty() && m_failedDecodes.contains(cacheKey(uid, elementScope))) {
        return false;
    }
    const auto dictionary = parsed ? parsed : readObject(uid);
    if (!dictionary) {
        return false;
    }
    const auto begin = static_cast<std::uint32_t>(m_entries.size());
    const auto restoreEntries = [&] { m_entries.resize(begin); };
    if (auto read =
            m_archive.readEntries(*dictionary, m_entries, "an object dictionary", "archive.bad-object");
        !read) {
        restoreEntries();
        return false;
    }
    std::optional<FileRef> listRef;
    for (std::uint32_t i = begin; i < m_entries.size(); ++i) {
        if (m_entries[i].key == KeyedArchiveView::objectsKey) {
            listRef = m_entries[i].value;
            break;
        }
    }
    restoreEntries();
    const auto list = listRef ? readItem(*listRef) : std::nullopt;
    if (!list || list->kind != Kind::Array) {
        return false;
    }
    // The elements must all be inline texts the scope allows before anything is counted or made.
    static const ClassCheck textCheck{nullptr, String::runtimeClassName, true};
    if (!isAllowed(textCheck, elementScope)) {
        return false;
    }
    // Looked at without failing the archive, so that a broken element fails it where the general decode
    // would. The element UIDs are kept for the second pass, which then cannot meet a bad reference.
    const plist::BinaryPlistView& view = m_archive.plist();
    m_textElements.clear();
    for (std::uint64_t i = 0; i < list->count; ++i) {
        std::uint32_t textUid = 0;
        if (!tryObjectUid(view.rawReference(*list, i), textUid)) {
            return false;
        }
        textUid = canonicalUid(textUid);
        const UidState& known = m_uids[textUid];
        ViewItem text;
        if (known.resolved ? known.kind != ArchiveEntryKind::Inline || known.inlineKind != Kind::String
                           : !m_archive.tryTextObject(textUid, text)) {
            return false;
        }
        m_textElements.push_back(textUid);
    }
    // From here on the general decode would count the array, then each text once, and read each text.
    // Every element is a text of its own in the result, however many name one archived text: each is
    // charged.
    if (!countDecodedUid(uid) || !charge(m_textElements.size() * sizeof(String))) {
        return true; // `out` is still empty: the archive has failed
    }
    out.emplace();
    out->reserve(m_textElements.size());
    for (const std::uint32_t textUid : m_textElements) {
        const UidState& elementState = m_uids[textUid];
        if (elementState.object) {
            const auto& text = *refCast<String>(elementState.object);
            if (!charge(text.utf8().size())) {
                out.reset();
                return true;
            }
            out->push_back(text);
            continue;
        }
        if (!countDecodedUid(textUid)) {
            out.reset();
            return true;
        }
        // Only the text itself can fail now (and then fails the archive).
        ViewItem item;
        std::optional<String> text;
        if (m_archive.tryTextObject(textUid, item)) [[likely]] {
            text = makeText(item);
        } else if (const auto read = readObject(textUid)) {
            text = makeText(*read);
        }
        if (!text) {
            out.reset();
            return true;
        }
        out->push_back(std::move(*text));
    }
    return true;
}

void KeyedUnarchiver::failWithError(Error error) {
    if (!m_error) {
        m_error = std::move(error);
    }
}

Ref<Object> KeyedUnarchiver::decodeValue(const ViewItem& value, Scope scope, bool typed) {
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
    if (typed) {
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

const KeyedUnarchiver::UidState* KeyedUnarchiver::resolve(std::uint32_t uid,
                                                          std::optional<ViewItem>* parsed) {
    UidState& state = m_uids[uid];
    if (state.resolved) {
        return &state;
    }
    const auto item = readObject(uid);
    if (!item) {
        return nullptr;
    }
    const auto entry = m_archive.classifyEntry(uid, *item);
    if (!entry) {
        failWithError(entry.error());
        return nullptr;
    }
    state.kind = entry->kind;
    state.classRef = entry->classRef;
    state.inlineKind = item->kind;
    state.resolved = true;
    if (parsed != nullptr) {
        *parsed = item;
    }
    return &state;
}

std::optional<FileRef> KeyedUnarchiver::findInDictionary(std::uint32_t uid, KeyId key) {
    const auto item = readObject(uid);
    if (!item || item->kind != Kind::Dictionary) {
        return std::nullopt;
    }
    const plist::BinaryPlistView& view = m_archive.plist();
    for (std::uint64_t i = 0; i < item->count; ++i) {
        const auto keyRef = view.reference(*item, i);
        if (!keyRef) {
            failWithError(keyRef.error());
            return std::nullopt;
        }
        const auto id = m_archive.keyId(*keyRef);
        if (!id) {
            failWithError(id.error());
            return std::nullopt;
        }
        if (*id == key) {
            const auto value = view.reference(*item, item->count + i);
            if (!value) {
                failWithError(value.error());
                return std::nullopt;
            }
            return *value;
        }
    }
    return std::nullopt;
}

const KeyedUnarchiver::ClassCheck* KeyedUnarchiver::checkClassOf(std::uint32_t uid) {
    static const ClassCheck inlineChecks[] = {{nullptr, "NSString", true},
                                              {nullptr, "NSNumber", true},
                                              {nullptr, "NSData", true},
                                              {nullptr, "NSDate", true}};
    const UidState* state = resolve(uid);
    if (state == nullptr) {
        return nullptr;
    }
    if (state->kind == ArchiveEntryKind::Inline) {
        const std::string_view name = inlineClassName(state->inlineKind);
        for (const ClassCheck& check : inlineChecks) {
            if (check.className == name) {
                return &check;
            }
        }
        return nullptr;
    }
    if (state->classIndex != noClass) {
        return &m_classes[state->classIndex];
    }
    if (state->kind != ArchiveEntryKind::Object) {
        failWithError(Error{"archive.bad-reference", uidText(uid) + " is not an object"});
        return nullptr;
    }
    const auto classUid = m_archive.classUidOf(state->classRef, uid);
    if (!classUid) {
        failWithError(classUid.error());
        return nullptr;
    }
    // Every object of a class names one class dictionary, however many UIDs the file uses for it.
    const std::uint32_t index = checkClassDictionary(canonicalUid(*classUid), uid);
    if (index == noClass) {
        return nullptr;
    }
    m_uids[uid].classIndex = index;
    return &m_classes[index];
}

std::uint32_t KeyedUnarchiver::checkClassDictionary(std::uint32_t classUid, std::uint32_t objectUid) {
    // A class dictionary is shared by every instance of its class: checked once.
    if (const auto known = m_classDictionaries.find(classUid); known != m_classDictionaries.end()) {
        return known->second;
    }
    const auto name = m_archive.checkClassDictionary(classUid, objectUid);
    if (!name) {
        failWithError(name.error());
        return noClass;
    }
    ClassCheck check;
    check.className = *name;
    check.description = m_registry.find(*name);
    check.known = check.description != nullptr;
    m_classes.push_back(check);
    const auto index = static_cast<std::uint32_t>(m_classes.size() - 1);
    m_classDictionaries.emplace(classUid, index);
    return index;
}

Ref<Object> KeyedUnarchiver::decodeReference(std::uint32_t uid, Scope scope) {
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
    if (const auto& cached = m_uids[uid].object) {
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
        m_uids[uid].object = value;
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
    const auto begin = static_cast<std::uint32_t>(m_entries.size());
    if (auto read =
            m_archive.readEntries(*dictionary, m_entries, "an object dictionary", "archive.bad-object");
        !read) {
        m_entries.resize(begin);
        failWithError(read.error());
        return {};
    }
    // Once per object, also when a read of its texts as values (decodeStringArrayValue) counted it first.
    if (!countDecodedUid(uid) ||
        !charge(description->instanceSize != 0 ? description->instanceSize : smallObjectCharge)) {
        m_entries.resize(begin);
        return {};
    }

    m_uids[uid].inProgress = true;
    m_frames.push_back(Frame{begin, static_cast<std::uint32_t>(m_entries.size()), begin, elementScope, 0});
    Ref<Object> object = description->decode(*this);
    m_frames.pop_back();
    m_entries.resize(begin);
    m_uids[uid].inProgress = false;

    if (m_error) {
        return {};
    }
    if (!object) {
        m_failedDecodes.insert(failureKey);
        return {};
    }
    m_uids[uid].object = object;
    return object;
}

bool KeyedUnarchiver::isAllowed(const ClassCheck& check, Scope scope) const {
    if (check.description != nullptr) {
        if (m_requiresSecureCoding && !check.description->supportsSecureCoding) {
            return false;
        }
        if (scope == anyRegisteredClass) {
            return true;
        }
        const auto& allowed = m_allowedSets[scope];
        return std::any_of(allowed.begin(), allowed.end(),
                           [&](const std::string& name) { return check.description->isKindOf(name); });
    }
    if (scope == anyRegisteredClass) {
        return true;
    }
    const auto& allowed = m_allowedSets[scope];
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& name) {
        return name == check.className || name == "NSObject";
    });
}

bool KeyedUnarchiver::subtreeAllowed(std::uint32_t uid, Scope scope, std::uint32_t depth) {
    // A cached collection was built under the classes its first decode allowed; a later decode with other
    // classes must not receive elements it would have refused. Results are memoized per (object, classes),
    // so shared elements are checked once.
    const std::uint64_t key = cacheKey(uid, scope);
    if (const auto found = m_subtreeChecks.find(key); found != m_subtreeChecks.end()) {
        return found->second;
    }
    bool allowed = false;
    const UidState* state = uid < m_archive.objectCount() ? resolve(uid) : nullptr;
    if (depth <= m_limits.maxDepth && state != nullptr &&
        (state->kind == ArchiveEntryKind::Inline || state->kind == ArchiveEntryKind::Object)) {
        const ClassCheck* check = checkClassOf(uid);
        allowed = check != nullptr && check->known && isAllowed(*check, scope);
        if (allowed && check->description != nullptr &&
            check->description->elementsUseEnclosingAllowedClasses) {
            // The elements are what the collection's decoding read: the UIDs under NS.objects (and NS.keys).
            for (const KeyId elementsKey : {KeyedArchiveView::objectsKey, KeyedArchiveView::keysKey}) {
                const auto elementsRef = findInDictionary(uid, elementsKey);
                const auto elements = elementsRef ? readItem(*elementsRef) : std::nullopt;
                if (!elements || elements->kind != Kind::Array) {
                    continue;
                }
                for (std::uint64_t i = 0; i < elements->count && allowed; ++i) {
                    const auto elementRef = m_archive.plist().reference(*elements, i);
                    const auto element = elementRef ? readItem(*elementRef) : std::nullopt;
                    if (!element || element->kind != Kind::Uid ||
                        element->payload >= m_archive.objectCount() ||
                        !subtreeAllowed(static_cast<std::uint32_t>(element->payload), scope, depth + 1)) {
                        allowed = false;
                    }
                }
                if (!allowed) {
                    break;
                }
            }
        }
    }
    m_subtreeChecks.emplace(key, allowed);
    return allowed;
}

std::optional<String> KeyedUnarchiver::makeText(const ViewItem& value) {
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

std::optional<String> KeyedUnarchiver::makeTextOtherwise(const ViewItem& value) {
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

std::optional<Number> KeyedUnarchiver::makeNumber(const ViewItem& value) {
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

Ref<Object> KeyedUnarchiver::makeInlineValue(const ViewItem& value) {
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

void KeyedUnarchiver::failOverBudget() {
    failWithError(m_archive.budgetError());
}

void KeyedUnarchiver::failTooManyObjects() {
    failWithError(Error{"archive.limit.objects", "the archive builds more objects than maxDecodedObjects (" +
                                                     std::to_string(m_limits.maxDecodedObjects) + ")"});
}

} // namespace platform
