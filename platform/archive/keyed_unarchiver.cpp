// KeyedUnarchiver: rebuilds objects from an untrusted keyed archive, with secure (class-checked) decoding.
#include "platform/archive/keyed_unarchiver.h"

#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/number.h"
#include "platform/values/string.h"

#include <algorithm>

namespace platform {
namespace {

using plist::Kind;
using plist::ObjectIndex;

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

} // namespace

KeyedUnarchiver::KeyedUnarchiver(const ClassRegistry& registry, KeyedArchiveView archive,
                                 const ArchiveLimits& limits, bool requiresSecureCoding)
    : m_registry(registry), m_archive(std::move(archive)), m_limits(limits),
      m_requiresSecureCoding(requiresSecureCoding) {
    // Sized by what the archive holds, which the plist reader has already bounded.
    m_inProgress.assign(m_archive.objectCount(), false);
    m_frames.push_back(Frame{m_archive.topDictionary(), anyRegisteredClass, 0});
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

Expected<std::unique_ptr<KeyedUnarchiver>> KeyedUnarchiver::create(const ClassRegistry& registry,
                                                                   std::span<const std::byte> bytes,
                                                                   const ArchiveLimits& limits,
                                                                   bool requiresSecureCoding) {
    auto archive = KeyedArchiveView::create(bytes, limits);
    if (!archive) {
        return Unexpected{archive.error()};
    }
    return std::unique_ptr<KeyedUnarchiver>(
        new KeyedUnarchiver(registry, std::move(*archive), limits, requiresSecureCoding));
}

Expected<Ref<Object>> KeyedUnarchiver::unarchivedObjectOfClasses(const ClassRegistry& registry,
                                                                 const AllowedClasses& allowedClasses,
                                                                 std::span<const std::byte> bytes,
                                                                 const ArchiveLimits& limits) {
    auto unarchiver = create(registry, bytes, limits, true);
    if (!unarchiver) {
        return Unexpected{unarchiver.error()};
    }
    return (*unarchiver)->decodeRoot(&allowedClasses);
}

Expected<Ref<Object>> KeyedUnarchiver::unarchivedObject(const ClassRegistry& registry,
                                                        std::span<const std::byte> bytes,
                                                        const ArchiveLimits& limits) {
    auto unarchiver = create(registry, bytes, limits, false);
    if (!unarchiver) {
        return Unexpected{unarchiver.error()};
    }
    return (*unarchiver)->decodeRoot(nullptr);
}

Expected<Ref<Object>> KeyedUnarchiver::decodeRoot(const AllowedClasses* allowedClasses) {
    const plist::Document& document = m_archive.document();
    const auto root = m_archive.topValue("root");
    if (!root) {
        return makeError("archive.root-missing", "$top has no \"root\"");
    }
    Ref<Object> object;
    if (document.kind(*root) != Kind::Uid) {
        if (allowedClasses != nullptr) {
            return makeError("archive.root-refused", "the root is a plain value, not an object");
        }
        object = decodeValue(*root, anyRegisteredClass, false);
    } else {
        const std::uint32_t uid = document.uid(*root);
        if (m_archive.entryKind(uid) == ArchiveEntryKind::Null) {
            return makeError("archive.root-missing", "the root is a null entry");
        }
        const Scope scope = allowedClasses != nullptr ? internScope(*allowedClasses) : anyRegisteredClass;
        const auto check = checkClassOf(uid);
        if (m_error) {
            return Unexpected{*m_error};
        }
        if (!check || !check->known) {
            auto archived = m_archive.objectClass(uid);
            return makeError("archive.root-unknown-class",
                             "cannot decode an object of class '" +
                                 (archived ? std::string(archived->className) : std::string("?")) + "'");
        }
        if (!isAllowed(*check, scope)) {
            const std::string name = check->description != nullptr ? check->description->className
                                                                   : std::string(check->inlineClassName);
            return makeError("archive.root-refused", "the root's class '" + name + "' is not allowed");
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

KeyedUnarchiver::Scope KeyedUnarchiver::internScope(const AllowedClasses& classNames) {
    std::vector<std::string> names(classNames.begin(), classNames.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (std::size_t i = 0; i < m_allowedSets.size(); ++i) {
        if (m_allowedSets[i] == names) {
            return static_cast<Scope>(i);
        }
    }
    m_allowedSets.push_back(std::move(names));
    return static_cast<Scope>(m_allowedSets.size() - 1);
}

std::optional<ObjectIndex> KeyedUnarchiver::valueForKey(std::string_view key) const {
    return m_archive.valueForKey(m_frames.back().dictionary, KeyedArchiveView::escapeKey(key));
}

Ref<Object> KeyedUnarchiver::decodeObjectOfClasses(const AllowedClasses& classNames, std::string_view key) {
    if (m_error) {
        return {};
    }
    const auto value = valueForKey(key);
    if (!value) {
        return {};
    }
    return decodeValue(*value, internScope(classNames), true);
}

Ref<Object> KeyedUnarchiver::decodeObject(std::string_view key) {
    if (m_error) {
        return {};
    }
    const auto value = valueForKey(key);
    if (!value) {
        return {};
    }
    return decodeValue(*value, m_frames.back().untypedScope, false);
}

Ref<Object> KeyedUnarchiver::decodeUnkeyedObject() {
    if (m_error) {
        return {};
    }
    Frame& frame = m_frames.back();
    // Unkeyed values live under the archiver's own "$n" keys, which are not escaped.
    const auto value = m_archive.valueForKey(frame.dictionary, "$" + std::to_string(frame.nextUnkeyed++));
    if (!value) {
        return {};
    }
    return decodeValue(*value, frame.untypedScope, false);
}

bool KeyedUnarchiver::containsValue(std::string_view key) const {
    return valueForKey(key).has_value();
}

bool KeyedUnarchiver::containsNullEntry(std::string_view key) const {
    const auto value = valueForKey(key);
    const plist::Document& document = m_archive.document();
    return value && document.kind(*value) == Kind::Uid &&
           m_archive.entryKind(document.uid(*value)) == ArchiveEntryKind::Null;
}

bool KeyedUnarchiver::decodeBool(std::string_view key) const {
    const auto value = valueForKey(key);
    if (!value) {
        return false;
    }
    const plist::Document& document = m_archive.document();
    if (document.kind(*value) == Kind::Boolean) {
        return document.boolean(*value);
    }
    if (document.kind(*value) == Kind::Integer) {
        const plist::Integer integer = document.integer(*value);
        return !integer.isNegative && integer.bits == 1;
    }
    return false;
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) const {
    const auto value = valueForKey(key);
    if (!value || m_archive.document().kind(*value) != Kind::Integer) {
        return 0;
    }
    const plist::Integer integer = m_archive.document().integer(*value);
    return integer.fitsSigned() ? integer.signedValue() : 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) const {
    const auto value = valueForKey(key);
    if (!value) {
        return 0.0;
    }
    const plist::Document& document = m_archive.document();
    if (document.kind(*value) == Kind::Real) {
        return document.real(*value).value;
    }
    if (document.kind(*value) == Kind::Integer) {
        const plist::Integer integer = document.integer(*value);
        return integer.fitsSigned() ? static_cast<double>(integer.signedValue())
                                    : static_cast<double>(integer.unsignedValue());
    }
    return 0.0;
}

std::optional<std::vector<Ref<Object>>> KeyedUnarchiver::decodeArrayOfObjects(std::string_view key) {
    if (m_error) {
        return std::nullopt;
    }
    const auto value = valueForKey(key);
    const plist::Document& document = m_archive.document();
    if (!value || document.kind(*value) != Kind::Array) {
        return std::nullopt;
    }
    const Scope scope = m_frames.back().untypedScope;
    const auto elements = document.array(*value);
    std::vector<Ref<Object>> objects;
    objects.reserve(elements.size()); // the elements exist in the document, so this count is not a claim
    for (const ObjectIndex element : elements) {
        if (document.kind(element) != Kind::Uid) {
            failWithError(
                Error{"archive.bad-reference", "an element of '" + std::string(key) + "' is not a UID"});
            return std::nullopt;
        }
        const std::uint32_t uid = document.uid(element);
        if (uid >= m_archive.objectCount()) {
            failWithError(Error{"archive.bad-reference",
                                "an element of '" + std::string(key) + "' refers past the end of $objects"});
            return std::nullopt;
        }
        if (m_archive.entryKind(uid) == ArchiveEntryKind::Null) {
            failWithError(Error{"archive.nil-element", "'" + std::string(key) + "' holds a null entry"});
            return std::nullopt;
        }
        auto object = decodeReference(uid, scope);
        if (!object) {
            return std::nullopt;
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

void KeyedUnarchiver::failWithError(Error error) {
    if (!m_error) {
        m_error = std::move(error);
    }
}

Ref<Object> KeyedUnarchiver::decodeValue(ObjectIndex value, Scope scope, bool typed) {
    const plist::Document& document = m_archive.document();
    const Kind kind = document.kind(value);
    if (kind == Kind::Uid) {
        return decodeReference(document.uid(value), scope);
    }
    // A plain value (from a scalar write) is not an object: a typed decode does not accept it, the untyped
    // read hands it out as the value object it stands for.
    if (typed) {
        return {};
    }
    const std::string_view className = inlineClassName(kind);
    if (className.empty()) {
        return {};
    }
    ClassCheck check;
    check.inlineClassName = className;
    check.known = true;
    if (!isAllowed(check, scope) || !countDecodedObject()) {
        return {};
    }
    return makeInlineValue(value);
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
    const ArchiveEntryKind entryKind = m_archive.entryKind(uid);
    if (entryKind == ArchiveEntryKind::Null) {
        return {};
    }
    if (entryKind == ArchiveEntryKind::ClassDictionary || entryKind == ArchiveEntryKind::Invalid) {
        failWithError(
            Error{"archive.bad-reference", "a UID refers to " + uidText(uid) + ", which is not an object"});
        return {};
    }
    // The class check comes first, on every decode, so that no object of a refused class is ever built and a
    // cached object is handed out only to a decode that allows it.
    const auto check = checkClassOf(uid);
    if (!check || !check->known || !isAllowed(*check, scope)) {
        return {};
    }
    const ClassDescription* description = check->description;
    const bool inheritsScope = description != nullptr && description->elementsUseEnclosingAllowedClasses;
    if (const auto cached = m_objectsByUid.find(uid); cached != m_objectsByUid.end()) {
        if (inheritsScope && scope != anyRegisteredClass && !subtreeAllowed(uid, scope, 0)) {
            return {};
        }
        return cached->second;
    }
    if (description == nullptr) {
        if (!countDecodedObject()) {
            return {};
        }
        Ref<Object> value = makeInlineValue(m_archive.objectAt(uid));
        if (value) {
            m_objectsByUid.emplace(uid, value);
        }
        return value;
    }

    const Scope elementScope = inheritsScope ? scope : anyRegisteredClass;
    const std::uint64_t failureKey = cacheKey(uid, elementScope);
    if (m_failedDecodes.contains(failureKey)) {
        return {};
    }
    if (m_inProgress[uid]) {
        failWithError(
            Error{"archive.cycle", uidText(uid) + " refers to itself through the objects it holds"});
        return {};
    }
    if (m_frames.size() > m_limits.maxDepth) {
        failWithError(Error{"archive.limit.depth", "objects are nested deeper than maxDepth (" +
                                                       std::to_string(m_limits.maxDepth) + ")"});
        return {};
    }
    if (auto keys = m_archive.objectKeys(uid); !keys) {
        failWithError(keys.error());
        return {};
    }
    if (!countDecodedObject()) {
        return {};
    }

    m_inProgress[uid] = true;
    m_frames.push_back(Frame{m_archive.objectAt(uid), elementScope, 0});
    Ref<Object> object = description->decode(*this);
    m_frames.pop_back();
    m_inProgress[uid] = false;

    if (m_error) {
        return {};
    }
    if (!object) {
        m_failedDecodes.insert(failureKey);
        return {};
    }
    m_objectsByUid.emplace(uid, object);
    return object;
}

std::optional<KeyedUnarchiver::ClassCheck> KeyedUnarchiver::checkClassOf(std::uint32_t uid) {
    if (const auto found = m_classChecks.find(uid); found != m_classChecks.end()) {
        return found->second;
    }
    ClassCheck check;
    if (m_archive.entryKind(uid) == ArchiveEntryKind::Inline) {
        check.inlineClassName = inlineClassName(m_archive.document().kind(m_archive.objectAt(uid)));
        check.known = true;
    } else {
        auto archived = m_archive.objectClass(uid);
        if (!archived) {
            failWithError(archived.error());
            return std::nullopt;
        }
        check.description = m_registry.find(archived->className);
        check.known = check.description != nullptr;
    }
    m_classChecks.emplace(uid, check);
    return check;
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
        return name == check.inlineClassName || name == "NSObject";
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
    const ArchiveEntryKind entryKind = m_archive.entryKind(uid);
    if (depth <= m_limits.maxDepth &&
        (entryKind == ArchiveEntryKind::Inline || entryKind == ArchiveEntryKind::Object)) {
        const auto check = checkClassOf(uid);
        allowed = check && check->known && isAllowed(*check, scope);
        if (allowed && check->description != nullptr &&
            check->description->elementsUseEnclosingAllowedClasses) {
            // The elements are what the collection's decoding read: the UIDs under NS.objects (and NS.keys).
            const plist::Document& document = m_archive.document();
            for (const std::string_view elementsKey : {"NS.objects", "NS.keys"}) {
                const auto elements = m_archive.valueForKey(m_archive.objectAt(uid), elementsKey);
                if (!elements || document.kind(*elements) != Kind::Array) {
                    continue;
                }
                for (const ObjectIndex element : document.array(*elements)) {
                    if (document.kind(element) != Kind::Uid ||
                        !subtreeAllowed(document.uid(element), scope, depth + 1)) {
                        allowed = false;
                        break;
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

Ref<Object> KeyedUnarchiver::makeInlineValue(ObjectIndex value) const {
    const plist::Document& document = m_archive.document();
    switch (document.kind(value)) {
    case Kind::String: {
        auto text = String::fromUtf8(document.string(value));
        return text ? Ref<Object>(makeRef<String>(std::move(*text))) : Ref<Object>();
    }
    case Kind::Boolean:
        return makeRef<Number>(Number::fromBool(document.boolean(value)));
    case Kind::Integer: {
        const plist::Integer integer = document.integer(value);
        if (integer.fitsSigned()) {
            return makeRef<Number>(Number::fromInt64(integer.signedValue()));
        }
        return makeRef<Number>(Number::fromUInt64(integer.unsignedValue()));
    }
    case Kind::Real: {
        const plist::Real real = document.real(value);
        if (real.isFloat32) {
            return makeRef<Number>(Number::fromFloat(static_cast<float>(real.value)));
        }
        return makeRef<Number>(Number::fromDouble(real.value));
    }
    case Kind::Data:
        return makeRef<Data>(document.data(value));
    case Kind::Date:
        return makeRef<Date>(document.date(value));
    case Kind::Null:
    case Kind::Uid:
    case Kind::Array:
    case Kind::Set:
    case Kind::Dictionary:
        return {};
    }
    return {};
}

bool KeyedUnarchiver::countDecodedObject() {
    if (++m_decodedObjects > m_limits.maxDecodedObjects) {
        failWithError(
            Error{"archive.limit.objects", "the archive builds more objects than maxDecodedObjects (" +
                                               std::to_string(m_limits.maxDecodedObjects) + ")"});
        return false;
    }
    return true;
}

} // namespace platform
