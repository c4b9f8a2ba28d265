// KeyedArchiveDocument: a keyed archive parsed whole into a plist::Document, envelope-checked, for tools that
// show archives generically.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/archive/keyed_archive_view.h"
#include "platform/core/expected.h"
#include "platform/plist/plist_document.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The parsed property list of a keyed archive, for tools that show or rebuild any archive. Every check is
// KeyedArchiveView's, run over the same bytes, so a tool refuses exactly what the unarchiver refuses:
//   - on creation, the envelope (see KeyedArchiveView::create);
//   - on use, an entry's kind, an object's class dictionary and its keys (entryKind, objectClass,
//     objectKeys), so unreferenced garbage in `$objects`, which Apple's writer leaves, does no harm.
// The four envelope keys may come in any order and `$top` may hold any keys and plain values. Movable, not
// copyable.
class KeyedArchiveDocument {
public:
    // Parses `bytes` (a binary property list) within `limits.plist` and checks the envelope; keeps a copy of
    // the bytes, which the checks read. Fails with the plist reader's "bplist.*" error, or "archive.envelope"
    // or "archive.bad-reference" naming the rule broken.
    [[nodiscard]] static Expected<KeyedArchiveDocument> create(std::span<const std::byte> bytes,
                                                               const ArchiveLimits& limits = {});

    KeyedArchiveDocument(KeyedArchiveDocument&&) noexcept = default;
    KeyedArchiveDocument& operator=(KeyedArchiveDocument&&) noexcept = default;
    KeyedArchiveDocument(const KeyedArchiveDocument&) = delete;
    KeyedArchiveDocument& operator=(const KeyedArchiveDocument&) = delete;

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

private:
    KeyedArchiveDocument(plist::Document document, std::unique_ptr<std::vector<std::byte>> bytes,
                         KeyedArchiveView view);
    // The entry `uid` (< objectCount()) as KeyedArchiveView classifies it.
    [[nodiscard]] Expected<ArchiveEntry> classify(std::uint32_t uid) const;

    plist::Document m_document;
    // The bytes the view reads (held by pointer, so that they stay where the view sees them).
    std::unique_ptr<std::vector<std::byte>> m_bytes;
    // Its key and text tables fill as objects are checked, hence mutable.
    mutable KeyedArchiveView m_view;
    plist::ObjectIndex m_top = 0;
    std::vector<plist::ObjectIndex> m_objects;
};

} // namespace platform
