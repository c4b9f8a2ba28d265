// KeyedArchiveView: the envelope and object checks shared by the unarchiver and the archive tools.
#include "platform/archive/keyed_archive_view.h"

#include "platform/plist/binary_reader.h"

#include <algorithm>

namespace platform {
namespace {

using plist::Kind;
using plist::ObjectIndex;

constexpr std::int64_t archiveVersion = 100000;

Unexpected envelopeError(std::string message) {
    return makeError("archive.envelope", std::move(message));
}

// Every key a string, none twice: the archive's own dictionaries are looked up by name, and a duplicate would
// let two readers see different values under one key.
Expected<std::vector<std::string_view>> stringKeys(const plist::Document& document, ObjectIndex dictionary,
                                                   const char* what, const char* code) {
    std::vector<std::string_view> keys;
    const auto keyIndices = document.dictionaryKeys(dictionary);
    keys.reserve(keyIndices.size());
    for (const ObjectIndex key : keyIndices) {
        if (document.kind(key) != Kind::String) {
            return makeError(code, std::string(what) + " has a key that is not a string");
        }
        keys.push_back(document.string(key));
    }
    std::vector<std::string_view> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    if (const auto duplicate = std::adjacent_find(sorted.begin(), sorted.end()); duplicate != sorted.end()) {
        return makeError(code, std::string(what) + " holds the key '" + std::string(*duplicate) + "' twice");
    }
    return keys;
}

Expected<std::vector<std::string_view>> stringArray(const plist::Document& document, ObjectIndex array,
                                                    std::string_view what) {
    std::vector<std::string_view> strings;
    if (document.kind(array) != Kind::Array) {
        return makeError("archive.bad-class", std::string(what) + " is not an array");
    }
    const auto elements = document.array(array);
    strings.reserve(elements.size());
    for (const ObjectIndex element : elements) {
        if (document.kind(element) != Kind::String) {
            return makeError("archive.bad-class", std::string(what) + " holds something other than a string");
        }
        strings.push_back(document.string(element));
    }
    return strings;
}

} // namespace

Expected<KeyedArchiveView> KeyedArchiveView::create(std::span<const std::byte> bytes,
                                                    const ArchiveLimits& limits) {
    auto document = plist::readBinaryPlist(bytes, limits.plist);
    if (!document) {
        return Unexpected{document.error()};
    }
    return create(std::move(*document));
}

Expected<KeyedArchiveView> KeyedArchiveView::create(plist::Document document) {
    KeyedArchiveView view(std::move(document));
    if (auto checked = view.checkEnvelope(); !checked) {
        return Unexpected{checked.error()};
    }
    return view;
}

Expected<void> KeyedArchiveView::checkEnvelope() {
    const plist::Document& document = m_document;
    const ObjectIndex root = document.root();
    if (document.size() == 0 || document.kind(root) != Kind::Dictionary) {
        return envelopeError("the archive is not a dictionary");
    }
    if (auto keys = stringKeys(document, root, "the archive's top dictionary", "archive.envelope"); !keys) {
        return Unexpected{keys.error()};
    }
    const auto archiver = valueForKey(root, "$archiver");
    if (!archiver || document.kind(*archiver) != Kind::String ||
        document.string(*archiver) != "NSKeyedArchiver") {
        return envelopeError("$archiver is not \"NSKeyedArchiver\"");
    }
    const auto version = valueForKey(root, "$version");
    if (!version || document.kind(*version) != Kind::Integer || !document.integer(*version).fitsSigned() ||
        document.integer(*version).signedValue() != archiveVersion) {
        return envelopeError("$version is not 100000");
    }
    const auto top = valueForKey(root, "$top");
    if (!top || document.kind(*top) != Kind::Dictionary) {
        return envelopeError("$top is not a dictionary");
    }
    if (auto keys = stringKeys(document, *top, "$top", "archive.envelope"); !keys) {
        return Unexpected{keys.error()};
    }
    const auto objects = valueForKey(root, "$objects");
    if (!objects || document.kind(*objects) != Kind::Array) {
        return envelopeError("$objects is not an array");
    }
    const auto elements = document.array(*objects);
    if (elements.empty() || document.kind(elements[0]) != Kind::String ||
        document.string(elements[0]) != "$null") {
        return envelopeError("$objects does not start with \"$null\"");
    }
    for (const ObjectIndex value : document.dictionaryValues(*top)) {
        if (document.kind(value) == Kind::Uid && document.uid(value) >= elements.size()) {
            return makeError("archive.bad-reference", "a UID in $top is past the end of $objects");
        }
    }
    m_top = *top;
    m_objects.assign(elements.begin(), elements.end());
    return {};
}

std::vector<std::string_view> KeyedArchiveView::topKeys() const {
    std::vector<std::string_view> keys;
    for (const ObjectIndex key : m_document.dictionaryKeys(m_top)) {
        keys.push_back(m_document.string(key));
    }
    return keys;
}

std::optional<ObjectIndex> KeyedArchiveView::topValue(std::string_view archivedKey) const {
    return valueForKey(m_top, archivedKey);
}

ArchiveEntryKind KeyedArchiveView::entryKind(std::uint32_t uid) const {
    if (uid >= m_objects.size()) {
        return ArchiveEntryKind::Invalid;
    }
    const ObjectIndex entry = m_objects[uid];
    switch (m_document.kind(entry)) {
    case Kind::String:
        // Only UID 0 means "no object" (the envelope check made it "$null"). A "$null" string anywhere else
        // is text like any other, so that a user's "$null" survives a round trip.
        return uid == 0 ? ArchiveEntryKind::Null : ArchiveEntryKind::Inline;
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Real:
    case Kind::Data:
    case Kind::Date:
        return ArchiveEntryKind::Inline;
    case Kind::Dictionary:
        if (valueForKey(entry, "$class")) {
            return ArchiveEntryKind::Object;
        }
        if (valueForKey(entry, "$classname")) {
            return ArchiveEntryKind::ClassDictionary;
        }
        return ArchiveEntryKind::Invalid;
    case Kind::Null:
    case Kind::Uid:
    case Kind::Array:
    case Kind::Set:
        return ArchiveEntryKind::Invalid;
    }
    return ArchiveEntryKind::Invalid;
}

Expected<ArchivedClass> KeyedArchiveView::objectClass(std::uint32_t uid) const {
    if (entryKind(uid) != ArchiveEntryKind::Object) {
        return makeError("archive.bad-reference", "$objects[" + std::to_string(uid) + "] is not an object");
    }
    const ObjectIndex classValue = *valueForKey(m_objects[uid], "$class");
    const std::string where = "the class of $objects[" + std::to_string(uid) + "]";
    if (m_document.kind(classValue) != Kind::Uid) {
        return makeError("archive.bad-class", where + " is not a UID");
    }
    const std::uint32_t classUid = m_document.uid(classValue);
    if (classUid >= m_objects.size()) {
        return makeError("archive.bad-reference", where + " is past the end of $objects");
    }
    const ObjectIndex classDictionary = m_objects[classUid];
    if (m_document.kind(classDictionary) != Kind::Dictionary) {
        return makeError("archive.bad-class", where + " is not a class dictionary");
    }
    if (auto keys = stringKeys(m_document, classDictionary, "a class dictionary", "archive.bad-class");
        !keys) {
        return Unexpected{keys.error()};
    }
    const auto className = valueForKey(classDictionary, "$classname");
    if (!className || m_document.kind(*className) != Kind::String) {
        return makeError("archive.bad-class", where + " has no string $classname");
    }
    ArchivedClass result;
    result.uid = classUid;
    result.className = m_document.string(*className);
    if (const auto classes = valueForKey(classDictionary, "$classes")) {
        auto names = stringArray(m_document, *classes, where + "'s $classes");
        if (!names) {
            return Unexpected{names.error()};
        }
        result.classes = std::move(*names);
    }
    if (const auto hints = valueForKey(classDictionary, "$classhints")) {
        auto names = stringArray(m_document, *hints, where + "'s $classhints");
        if (!names) {
            return Unexpected{names.error()};
        }
        result.classHints = std::move(*names);
    }
    return result;
}

Expected<std::vector<std::string_view>> KeyedArchiveView::objectKeys(std::uint32_t uid) const {
    if (entryKind(uid) != ArchiveEntryKind::Object) {
        return makeError("archive.bad-reference", "$objects[" + std::to_string(uid) + "] is not an object");
    }
    return stringKeys(m_document, m_objects[uid], "an object dictionary", "archive.bad-object");
}

std::optional<ObjectIndex> KeyedArchiveView::valueForKey(ObjectIndex dictionary,
                                                         std::string_view archivedKey) const {
    if (m_document.kind(dictionary) != Kind::Dictionary) {
        return std::nullopt;
    }
    const auto keys = m_document.dictionaryKeys(dictionary);
    const auto values = m_document.dictionaryValues(dictionary);
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        if (m_document.kind(keys[i]) == Kind::String && m_document.string(keys[i]) == archivedKey) {
            return values[i];
        }
    }
    return std::nullopt;
}

std::string KeyedArchiveView::escapeKey(std::string_view key) {
    std::string archived;
    if (!key.empty() && key.front() == '$') {
        archived.push_back('$');
    }
    archived.append(key);
    return archived;
}

} // namespace platform
