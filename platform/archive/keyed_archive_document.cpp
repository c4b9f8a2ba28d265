// KeyedArchiveDocument: a keyed archive as a plist::Document, checked by KeyedArchiveView over the same
// bytes.
#include "platform/archive/keyed_archive_document.h"

#include "platform/archive/archive_format.h"
#include "platform/plist/binary_reader.h"

namespace platform {
namespace {

using plist::Kind;
using plist::ObjectIndex;

} // namespace

KeyedArchiveDocument::KeyedArchiveDocument(plist::Document document,
                                           std::unique_ptr<std::vector<std::byte>> bytes,
                                           KeyedArchiveView view)
    : m_document(std::move(document)), m_bytes(std::move(bytes)), m_view(std::move(view)) {
    // The view has checked the envelope: the root is a dictionary whose `$top` is a dictionary and whose
    // `$objects` an array.
    const ObjectIndex root = m_document.root();
    m_top = *valueForKey(root, archive_format::topKey);
    const auto elements = m_document.array(*valueForKey(root, archive_format::objectsKey));
    m_objects.assign(elements.begin(), elements.end());
}

Expected<KeyedArchiveDocument> KeyedArchiveDocument::create(std::span<const std::byte> bytes,
                                                            const ArchiveLimits& limits) {
    auto document = plist::readBinaryPlist(bytes, limits.plist);
    if (!document) {
        return Unexpected{document.error()};
    }
    auto owned = std::make_unique<std::vector<std::byte>>(bytes.begin(), bytes.end());
    auto view = KeyedArchiveView::create(*owned, limits);
    if (!view) {
        return Unexpected{view.error()};
    }
    return KeyedArchiveDocument(std::move(*document), std::move(owned), std::move(*view));
}

std::vector<std::string_view> KeyedArchiveDocument::topKeys() const {
    std::vector<std::string_view> keys;
    for (const ObjectIndex key : m_document.dictionaryKeys(m_top)) {
        keys.push_back(m_document.string(key));
    }
    return keys;
}

std::optional<ObjectIndex> KeyedArchiveDocument::topValue(std::string_view archivedKey) const {
    return valueForKey(m_top, archivedKey);
}

Expected<ArchiveEntry> KeyedArchiveDocument::classify(std::uint32_t uid) const {
    const auto item = m_view.object(uid);
    if (!item) {
        return Unexpected{item.error()};
    }
    return m_view.classifyEntry(uid, *item);
}

ArchiveEntryKind KeyedArchiveDocument::entryKind(std::uint32_t uid) const {
    if (uid >= m_objects.size()) {
        return ArchiveEntryKind::Invalid;
    }
    const auto entry = classify(uid);
    return entry ? entry->kind : ArchiveEntryKind::Invalid;
}

Expected<ArchivedClass> KeyedArchiveDocument::objectClass(std::uint32_t uid) const {
    const auto entry = uid < m_objects.size() ? classify(uid) : Expected<ArchiveEntry>(ArchiveEntry{});
    if (!entry) {
        return Unexpected{entry.error()};
    }
    if (entry->kind != ArchiveEntryKind::Object) {
        return makeError("archive.bad-reference", "$objects[" + std::to_string(uid) + "] is not an object");
    }
    const auto classUid = m_view.classUidOf(entry->classRef, uid);
    if (!classUid) {
        return Unexpected{classUid.error()};
    }
    ArchivedClass result;
    ArchivedClassLists lists;
    const auto className = m_view.checkClassDictionary(*classUid, uid, &lists);
    if (!className) {
        return Unexpected{className.error()};
    }
    result.uid = *classUid;
    result.className = *className;
    result.classes = std::move(lists.classes);
    result.classHints = std::move(lists.classHints);
    return result;
}

Expected<std::vector<std::string_view>> KeyedArchiveDocument::objectKeys(std::uint32_t uid) const {
    if (entryKind(uid) != ArchiveEntryKind::Object) {
        return makeError("archive.bad-reference", "$objects[" + std::to_string(uid) + "] is not an object");
    }
    const auto dictionary = m_view.object(uid);
    if (!dictionary) {
        return Unexpected{dictionary.error()};
    }
    std::vector<KeyedArchiveView::Entry> entries;
    if (auto read = m_view.readEntries(*dictionary, entries, "an object dictionary", "archive.bad-object");
        !read) {
        return Unexpected{read.error()};
    }
    std::vector<std::string_view> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) {
        keys.push_back(m_view.keyText(entry.key));
    }
    return keys;
}

std::optional<ObjectIndex> KeyedArchiveDocument::valueForKey(ObjectIndex dictionary,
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

} // namespace platform
