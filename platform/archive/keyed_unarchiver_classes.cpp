// KeyedUnarchiver: what each `$objects` entry is, the class checks of objects and the allowed classes of
// decodes.
#include "platform/archive/keyed_unarchiver_core.h"
#include "platform/archive/platform_classes.h"

#include <algorithm>

namespace platform::detail {

using plist::FileRef;
using plist::Kind;
using plist::ViewItem;

UnarchiverCore::Scope UnarchiverCore::textScope() {
    if (m_textScope == noScope) {
        m_textScope = internScope({String::runtimeClassName});
    }
    return m_textScope;
}

UnarchiverCore::Scope UnarchiverCore::internScope(const AllowedClasses& classNames) {
    // Typed decodes name the same few sets over and over: compare as sets before building anything.
    const auto sameSet = [&](std::span<const std::string> known) {
        return std::ranges::all_of(
                   classNames,
                   [&](std::string_view name) { return std::ranges::find(known, name) != known.end(); }) &&
               std::ranges::all_of(known, [&](const std::string& name) {
                   return std::ranges::find(classNames, name) != classNames.end();
               });
    };
    for (std::size_t i = 0; i < m_allowedSets.size(); ++i) {
        if (sameSet(allowedNames(static_cast<Scope>(i)))) {
            return static_cast<Scope>(i);
        }
    }
    const auto first = static_cast<std::uint32_t>(m_allowedNames.size());
    m_allowedNames.insert(m_allowedNames.end(), classNames.begin(), classNames.end());
    const auto names = m_allowedNames.begin() + first;
    std::sort(names, m_allowedNames.end());
    m_allowedNames.erase(std::unique(names, m_allowedNames.end()), m_allowedNames.end());
    m_allowedSets.push_back(AllowedSet{first, static_cast<std::uint32_t>(m_allowedNames.size() - first)});
    return static_cast<Scope>(m_allowedSets.size() - 1);
}

const UnarchiverCore::UidState* UnarchiverCore::resolve(std::uint32_t uid, std::optional<ViewItem>* parsed) {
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
    state.inlineKind = item->kind;
    state.resolved = true;
    if (entry->kind == ArchiveEntryKind::Object) {
        objectStateOf(uid).classRef = entry->classRef;
    }
    if (parsed != nullptr) {
        *parsed = item;
    }
    return &state;
}

std::optional<FileRef> UnarchiverCore::findInDictionary(std::uint32_t uid, KeyId key) {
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

const UnarchiverCore::ClassCheck* UnarchiverCore::checkClassOf(std::uint32_t uid) {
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
    if (state->kind != ArchiveEntryKind::Object) {
        failWithError(Error{"archive.bad-reference", uidText(uid) + " is not an object"});
        return nullptr;
    }
    // A resolved object has its ObjectState.
    const ObjectState& known = m_objectStates[state->objectState - 1];
    if (known.classIndex != noClass) {
        return &m_classes[known.classIndex];
    }
    const auto classUid = m_archive.classUidOf(known.classRef, uid);
    if (!classUid) {
        failWithError(classUid.error());
        return nullptr;
    }
    // Every object of a class names one class dictionary, however many UIDs the file uses for it.
    const std::uint32_t index = checkClassDictionary(canonicalUid(*classUid), uid);
    if (index == noClass) {
        return nullptr;
    }
    m_objectStates[m_uids[uid].objectState - 1].classIndex = index;
    return &m_classes[index];
}

std::uint32_t UnarchiverCore::checkClassDictionary(std::uint32_t classUid, std::uint32_t objectUid) {
    // A class dictionary is shared by every instance of its class: checked once.
    for (const auto& [uid, index] : m_classDictionaries) {
        if (uid == classUid) {
            return index;
        }
    }
    if (m_classDictionaries.size() == classDictionariesSearched) {
        if (const auto known = m_moreClassDictionaries.find(classUid);
            known != m_moreClassDictionaries.end()) {
            return known->second;
        }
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
    check.decodesAsPlainArray = check.description != nullptr && decodesAsPlatformArray(*check.description);
    m_classes.push_back(check);
    const auto index = static_cast<std::uint32_t>(m_classes.size() - 1);
    if (m_classDictionaries.size() < classDictionariesSearched) {
        m_classDictionaries.emplace_back(classUid, index);
    } else {
        m_moreClassDictionaries.emplace(classUid, index);
    }
    return index;
}

bool UnarchiverCore::isAllowed(const ClassCheck& check, Scope scope) const {
    if (check.description != nullptr) {
        if (m_requiresSecureCoding && !check.description->supportsSecureCoding) {
            return false;
        }
        if (scope == anyRegisteredClass) {
            return true;
        }
        return std::ranges::any_of(
            allowedNames(scope), [&](const std::string& name) { return check.description->isKindOf(name); });
    }
    if (scope == anyRegisteredClass) {
        return true;
    }
    return std::ranges::any_of(allowedNames(scope), [&](const std::string& name) {
        return name == check.className || name == "NSObject";
    });
}

bool UnarchiverCore::subtreeAllowed(std::uint32_t uid, Scope scope, std::uint32_t depth) {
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
            allowed = elementsAllowed(uid, KeyedArchiveView::objectsKey, scope, depth) &&
                      elementsAllowed(uid, KeyedArchiveView::keysKey, scope, depth);
        }
    }
    m_subtreeChecks.emplace(key, allowed);
    return allowed;
}

bool UnarchiverCore::elementsAllowed(std::uint32_t uid, KeyId elementsKey, Scope scope, std::uint32_t depth) {
    const auto elementsRef = findInDictionary(uid, elementsKey);
    const auto elements = elementsRef ? readItem(*elementsRef) : std::nullopt;
    if (!elements || elements->kind != Kind::Array) {
        return true;
    }
    for (std::uint64_t i = 0; i < elements->count; ++i) {
        const auto elementRef = m_archive.plist().reference(*elements, i);
        const auto element = elementRef ? readItem(*elementRef) : std::nullopt;
        if (!element || element->kind != Kind::Uid || element->payload >= m_archive.objectCount() ||
            !subtreeAllowed(static_cast<std::uint32_t>(element->payload), scope, depth + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace platform::detail
