// KeyedArchiveView: the envelope, entry and class-dictionary checks, and keys interned once per archive so
// that lookups and the duplicate-key check compare small integers.
#include "platform/archive/keyed_archive_view.h"

#include "platform/archive/archive_format.h"
#include "platform/runtime/log_quote.h"

namespace platform {
namespace {

using plist::FileRef;
using plist::Kind;
using plist::ViewItem;

// Texts up to this length are not remembered by text(): checking them again costs less than finding them.
constexpr std::uint64_t shortTextBytes = 64;

Unexpected envelopeError(std::string message) {
    return makeError("archive.envelope", std::move(message));
}

const KeyedArchiveView::Entry* findEntry(const std::vector<KeyedArchiveView::Entry>& entries, KeyId key) {
    for (const auto& entry : entries) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

Expected<KeyedArchiveView> KeyedArchiveView::create(std::span<const std::byte> bytes,
                                                    const ArchiveLimits& limits) {
    auto view = plist::BinaryPlistView::create(bytes, limits.plist);
    if (!view) {
        return Unexpected{view.error()};
    }
    KeyedArchiveView reader(*view, limits.maxDecodedBytes);
    if (auto checked = reader.checkEnvelope(); !checked) {
        return Unexpected{checked.error()};
    }
    return reader;
}

void KeyedArchiveView::Tables::clear() noexcept {
    topEntries.clear();
    scratchEntries.clear();
    keyIdOfRef.clear();
    keyTexts.clear();
    keyHashes.clear();
    keyStamps.clear();
    keySlots.clear();
}

std::size_t KeyedArchiveView::Tables::retainedBytes() const noexcept {
    return (topEntries.capacity() + scratchEntries.capacity()) * sizeof(Entry) +
           (keyIdOfRef.capacity() + keyStamps.capacity() + keySlots.capacity()) * sizeof(std::uint32_t) +
           keyTexts.capacity() * sizeof(std::string_view) + keyHashes.capacity() * sizeof(std::size_t);
}

std::size_t KeyedArchiveView::keySlotOf(std::string_view text, std::size_t hash) const {
    const Tables& tables = *m_tables;
    const std::size_t mask = tables.keySlots.size() - 1;
    std::size_t i = hash & mask;
    for (KeyId slot = tables.keySlots[i];
         slot != 0 && (tables.keyHashes[slot - 1] != hash || tables.keyTexts[slot - 1] != text);
         slot = tables.keySlots[i]) {
        i = (i + 1) & mask;
    }
    return i;
}

std::optional<KeyId> KeyedArchiveView::findKey(std::string_view text) const {
    const Tables& tables = *m_tables;
    if (tables.keySlots.empty()) {
        return std::nullopt;
    }
    const KeyId slot = tables.keySlots[keySlotOf(text, std::hash<std::string_view>{}(text))];
    return slot == 0 ? std::nullopt : std::optional<KeyId>(slot - 1);
}

void KeyedArchiveView::growKeySlots() {
    Tables& tables = *m_tables;
    tables.keySlots.assign(tables.keySlots.size() * 2, 0);
    const std::size_t mask = tables.keySlots.size() - 1;
    for (std::size_t id = 0; id < tables.keyHashes.size(); ++id) {
        std::size_t i = tables.keyHashes[id] & mask;
        while (tables.keySlots[i] != 0) {
            i = (i + 1) & mask;
        }
        tables.keySlots[i] = static_cast<KeyId>(id + 1);
    }
}

KeyId KeyedArchiveView::intern(std::string_view text) {
    // The table is at most half full, so a probe always ends at a free slot.
    constexpr std::size_t initialSlots = 64;
    Tables& tables = *m_tables;
    if (tables.keySlots.empty()) {
        tables.keySlots.assign(initialSlots, 0);
    }
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t i = keySlotOf(text, hash);
    if (tables.keySlots[i] != 0) {
        return tables.keySlots[i] - 1;
    }
    const auto id = static_cast<KeyId>(tables.keyTexts.size());
    tables.keyTexts.push_back(text);
    tables.keyHashes.push_back(hash);
    tables.keyStamps.push_back(0);
    if (tables.keyTexts.size() * 2 > tables.keySlots.size()) {
        growKeySlots();
    } else {
        tables.keySlots[i] = id + 1;
    }
    return id;
}

Error KeyedArchiveView::budgetError() const {
    return Error{"archive.limit.bytes", "the archive materialises more than maxDecodedBytes (" +
                                            std::to_string(m_budget) + " bytes)"};
}

Expected<std::string_view> KeyedArchiveView::text(const ViewItem& item) {
    // Short ASCII texts (keys, class names) are checked where they lie, each time: cheaper than a lookup.
    if (!item.isUtf16 && item.count <= shortTextBytes) {
        return m_plist.asciiText(item);
    }
    // Class dictionaries may all list one long text: checked or converted once, kept for the others.
    if (const auto known = m_textByOffset.find(item.offset); known != m_textByOffset.end()) {
        return known->second;
    }
    if (!item.isUtf16) {
        auto ascii = m_plist.asciiText(item);
        if (ascii) {
            m_textByOffset.emplace(item.offset, *ascii);
        }
        return ascii;
    }
    // A UTF-16 unit becomes at most three bytes of UTF-8; the bound is charged before anything is made.
    if (!charge(item.count * 3)) {
        return Unexpected{budgetError()};
    }
    std::string converted;
    if (auto ok = m_plist.appendText(item, converted); !ok) {
        return Unexpected{ok.error()};
    }
    const std::string_view kept(m_convertedTexts.emplace_front(std::move(converted)));
    m_textByOffset.emplace(item.offset, kept);
    return kept;
}

Expected<KeyId> KeyedArchiveView::readKeyId(FileRef ref) {
    auto item = m_plist.item(ref);
    if (!item) {
        return Unexpected{item.error()};
    }
    if (item->kind != Kind::String) {
        m_tables->keyIdOfRef[ref] = 1;
        return notAString;
    }
    auto keyText = text(*item);
    if (!keyText) {
        return Unexpected{keyText.error()};
    }
    const KeyId id = intern(*keyText);
    m_tables->keyIdOfRef[ref] = id + 2;
    return id;
}

template <typename Place>
Expected<void> KeyedArchiveView::readEntriesWith(const ViewItem& dictionary, const char* what,
                                                 const char* code, Place place) {
    // Each dictionary gets a fresh stamp; a key whose stamp is already the current one came twice. Texts
    // are interned, so equal keys stored as distinct strings are caught as well.
    std::vector<std::uint32_t>& stamps = m_tables->keyStamps;
    if (++m_stamp == 0) {
        std::fill(stamps.begin(), stamps.end(), 0);
        m_stamp = 1;
    }
    const std::uint64_t count = dictionary.count;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t keyRef = m_plist.rawReference(dictionary, i);
        const std::uint64_t valueRef = m_plist.rawReference(dictionary, count + i);
        if (!m_plist.isObject(keyRef) || !m_plist.isObject(valueRef)) [[unlikely]] {
            return Unexpected{
                m_plist.reference(dictionary, m_plist.isObject(keyRef) ? count + i : i).error()};
        }
        KeyId key = 0;
        if (!tryKnownKeyId(static_cast<FileRef>(keyRef), key)) [[unlikely]] {
            auto read = keyId(static_cast<FileRef>(keyRef));
            if (!read) {
                return Unexpected{read.error()};
            }
            key = *read;
        }
        if (key == notAString) {
            return notAStringError(what, code);
        }
        if (!place(key, static_cast<FileRef>(valueRef), stamps)) {
            return repeatedKeyError(key, what, code);
        }
    }
    return {};
}

Expected<void> KeyedArchiveView::readEntries(const ViewItem& dictionary, std::vector<Entry>& out,
                                             const char* what, const char* code) {
    return readEntriesWith(dictionary, what, code,
                           [&](KeyId key, FileRef value, std::vector<std::uint32_t>& stamps) {
                               if (stamps[key] == m_stamp) {
                                   return false;
                               }
                               stamps[key] = m_stamp;
                               out.push_back(Entry{key, value});
                               return true;
                           });
}

Unexpected KeyedArchiveView::notAStringError(const char* what, const char* code) {
    return makeError(code, std::string(what) + " has a key that is not a string");
}

Unexpected KeyedArchiveView::repeatedKeyError(KeyId id, const char* what, const char* code) const {
    return makeError(code, std::string(what) + " holds the key '" + quoteForLog(keyText(id)) + "' twice");
}

std::size_t KeyedArchiveView::matchInTable(KeyTableIndex& table, KeyId id) const {
    if (id >= table.ofKeyId.size()) {
        table.ofKeyId.resize(m_tables->keyTexts.size(), 0);
    }
    std::uint8_t& known = table.ofKeyId[id];
    known = 1;
    const std::string_view archived = keyText(id);
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        if (archive_format::isArchivedFormOf(archived, table.keys[i])) {
            known = static_cast<std::uint8_t>(i + 2);
            return i;
        }
    }
    return table.keys.size();
}

Expected<void> KeyedArchiveView::readEntries(const ViewItem& dictionary, KeyTableIndex& table,
                                             std::span<FileRef> values, std::vector<Entry>& out,
                                             const char* what, const char* code) {
    // A key of the table is caught twice by a bit of its own instead of its stamp, and its value needs no
    // lookup later.
    std::uint64_t met = 0;
    return readEntriesWith(dictionary, what, code,
                           [&](KeyId key, FileRef value, std::vector<std::uint32_t>& stamps) {
                               const std::size_t position = positionInTable(table, key);
                               if (position < table.keys.size()) [[likely]] {
                                   const std::uint64_t bit = std::uint64_t{1} << position;
                                   if ((met & bit) != 0) {
                                       return false;
                                   }
                                   met |= bit;
                                   values[position] = value;
                                   return true;
                               }
                               if (stamps[key] == m_stamp) {
                                   return false;
                               }
                               stamps[key] = m_stamp;
                               out.push_back(Entry{key, value});
                               return true;
                           });
}

Expected<void> KeyedArchiveView::checkEnvelope() {
    m_tables->keyIdOfRef.assign(static_cast<std::size_t>(m_plist.objectCount()), 0);
    for (const std::string_view name :
         {archive_format::classKey, archive_format::classNameKey, archive_format::classesKey,
          archive_format::classHintsKey, std::string_view("NS.objects"), std::string_view("NS.keys")}) {
        static_cast<void>(intern(name));
    }
    auto root = m_plist.item(m_plist.topObject());
    if (!root) {
        return Unexpected{root.error()};
    }
    if (root->kind != Kind::Dictionary) {
        return envelopeError("the archive is not a dictionary");
    }
    std::vector<Entry>& rootEntries = m_tables->scratchEntries;
    rootEntries.clear();
    if (auto read = readEntries(*root, rootEntries, "the archive's top dictionary", "archive.envelope");
        !read) {
        return read;
    }
    if (auto checked = checkArchiverAndVersion(rootEntries); !checked) {
        return checked;
    }
    if (auto read = readTop(rootEntries); !read) {
        return read;
    }
    if (auto read = readObjects(rootEntries); !read) {
        return read;
    }
    return checkTopUids();
}

Expected<std::optional<ViewItem>> KeyedArchiveView::rootValue(const std::vector<Entry>& rootEntries,
                                                              std::string_view name) {
    const auto found = findKey(name);
    if (!found) {
        return std::optional<ViewItem>();
    }
    const Entry* entry = findEntry(rootEntries, *found);
    if (entry == nullptr) {
        return std::optional<ViewItem>();
    }
    auto item = m_plist.item(entry->value);
    if (!item) {
        return Unexpected{item.error()};
    }
    return std::optional<ViewItem>(*item);
}

Expected<void> KeyedArchiveView::checkArchiverAndVersion(const std::vector<Entry>& rootEntries) {
    auto archiver = rootValue(rootEntries, archive_format::archiverKey);
    if (!archiver) {
        return Unexpected{archiver.error()};
    }
    if (!*archiver || (*archiver)->kind != Kind::String) {
        return envelopeError("$archiver is not \"NSKeyedArchiver\"");
    }
    if (auto name = text(**archiver); !name || *name != archive_format::archiverName) {
        return name ? envelopeError("$archiver is not \"NSKeyedArchiver\"") : Unexpected{name.error()};
    }
    auto version = rootValue(rootEntries, archive_format::versionKey);
    if (!version) {
        return Unexpected{version.error()};
    }
    if (!*version || (*version)->kind != Kind::Integer) {
        return envelopeError("$version is not 100000");
    }
    const plist::Integer versionValue = plist::BinaryPlistView::integer(**version);
    if (!versionValue.fitsSigned() || versionValue.signedValue() != archive_format::archiveVersion) {
        return envelopeError("$version is not 100000");
    }
    return {};
}

Expected<void> KeyedArchiveView::readTop(const std::vector<Entry>& rootEntries) {
    auto top = rootValue(rootEntries, archive_format::topKey);
    if (!top) {
        return Unexpected{top.error()};
    }
    if (!*top || (*top)->kind != Kind::Dictionary) {
        return envelopeError("$top is not a dictionary");
    }
    return readEntries(**top, m_tables->topEntries, "$top", "archive.envelope");
}

Expected<void> KeyedArchiveView::readObjects(const std::vector<Entry>& rootEntries) {
    auto objects = rootValue(rootEntries, archive_format::objectsKey);
    if (!objects) {
        return Unexpected{objects.error()};
    }
    if (!*objects || (*objects)->kind != Kind::Array) {
        return envelopeError("$objects is not an array");
    }
    m_objects = **objects;
    m_objectCount = static_cast<std::uint32_t>(m_objects.count); // the view bounds counts below 2^31
    if (m_objectCount == 0) {
        return envelopeError("$objects does not start with \"$null\"");
    }
    auto nullRef = objectRef(0);
    if (!nullRef) {
        return Unexpected{nullRef.error()};
    }
    auto null = m_plist.item(*nullRef);
    if (!null) {
        return Unexpected{null.error()};
    }
    if (null->kind != Kind::String) {
        return envelopeError("$objects does not start with \"$null\"");
    }
    if (auto nullText = text(*null); !nullText || *nullText != archive_format::nullEntry) {
        return nullText ? envelopeError("$objects does not start with \"$null\"")
                        : Unexpected{nullText.error()};
    }
    return {};
}

Expected<void> KeyedArchiveView::checkTopUids() {
    for (const Entry& entry : m_tables->topEntries) {
        auto item = m_plist.item(entry.value);
        if (!item) {
            return Unexpected{item.error()};
        }
        if (item->kind == Kind::Uid && item->payload >= m_objectCount) {
            return makeError("archive.bad-reference", "a UID in $top is past the end of $objects");
        }
    }
    return {};
}

Expected<ArchiveEntry> KeyedArchiveView::classifyDictionary(const ViewItem& dictionary) {
    ArchiveEntry entry;
    bool hasClass = false;
    bool hasClassName = false;
    for (std::uint64_t i = 0; i < dictionary.count; ++i) {
        const std::uint64_t keyRef = m_plist.rawReference(dictionary, i);
        if (!m_plist.isObject(keyRef)) [[unlikely]] {
            return Unexpected{m_plist.reference(dictionary, i).error()};
        }
        KeyId key = 0;
        if (!tryKnownKeyId(static_cast<FileRef>(keyRef), key)) [[unlikely]] {
            auto read = keyId(static_cast<FileRef>(keyRef));
            if (!read) {
                return Unexpected{read.error()};
            }
            key = *read;
        }
        if (key == classKey && !hasClass) {
            const std::uint64_t valueRef = m_plist.rawReference(dictionary, dictionary.count + i);
            if (!m_plist.isObject(valueRef)) [[unlikely]] {
                return Unexpected{m_plist.reference(dictionary, dictionary.count + i).error()};
            }
            entry.classRef = static_cast<FileRef>(valueRef);
            hasClass = true;
        }
        hasClassName = hasClassName || key == classNameKey;
    }
    entry.kind = hasClass       ? ArchiveEntryKind::Object
                 : hasClassName ? ArchiveEntryKind::ClassDictionary
                                : ArchiveEntryKind::Invalid;
    return entry;
}

Expected<std::uint32_t> KeyedArchiveView::readClassUid(FileRef classRef, std::uint32_t objectUid) const {
    const auto where = [objectUid] { return "the class of $objects[" + std::to_string(objectUid) + "]"; };
    const auto classItem = m_plist.item(classRef);
    if (!classItem) {
        return Unexpected{classItem.error()};
    }
    if (classItem->kind != Kind::Uid) {
        return makeError("archive.bad-class", where() + " is not a UID");
    }
    if (classItem->payload >= m_objectCount) {
        return makeError("archive.bad-reference", where() + " is past the end of $objects");
    }
    return static_cast<std::uint32_t>(classItem->payload);
}

Expected<std::string_view> KeyedArchiveView::checkClassDictionary(std::uint32_t classUid,
                                                                  std::uint32_t objectUid,
                                                                  ArchivedClassLists* lists) {
    // The messages are made only on failure: every archive passes here once per class.
    const auto where = [objectUid] { return "the class of $objects[" + std::to_string(objectUid) + "]"; };
    const auto dictionary = object(classUid);
    if (!dictionary) {
        return Unexpected{dictionary.error()};
    }
    if (dictionary->kind != Kind::Dictionary) {
        return makeError("archive.bad-class", where() + " is not a class dictionary");
    }
    std::vector<Entry>& entries = m_tables->scratchEntries;
    entries.clear();
    if (auto read = readEntries(*dictionary, entries, "a class dictionary", "archive.bad-class"); !read) {
        return Unexpected{read.error()};
    }
    const Entry* classNameEntry = findEntry(entries, classNameKey);
    if (classNameEntry == nullptr) {
        return makeError("archive.bad-class", where() + " has no string $classname");
    }
    const auto className = m_plist.item(classNameEntry->value);
    if (!className) {
        return Unexpected{className.error()};
    }
    if (className->kind != Kind::String) {
        return makeError("archive.bad-class", where() + " has no string $classname");
    }
    const auto name = text(*className);
    if (!name) {
        return Unexpected{name.error()};
    }
    for (const auto& [key, label] :
         {std::pair{classesKey, "'s $classes"}, std::pair{classHintsKey, "'s $classhints"}}) {
        const Entry* list = findEntry(entries, key);
        if (list == nullptr) {
            continue;
        }
        std::vector<std::string_view>* out = nullptr;
        if (lists != nullptr) {
            out = key == classesKey ? &lists->classes : &lists->classHints;
        }
        const char* const suffix = label; // a structured binding cannot be captured
        const auto what = [&] { return where() + suffix; };
        if (auto checked = checkStringList(list->value, what, out); !checked) {
            return Unexpected{checked.error()};
        }
    }
    return *name;
}

Expected<void> KeyedArchiveView::checkStringList(FileRef listRef, const std::function<std::string()>& what,
                                                 std::vector<std::string_view>* out) {
    const auto list = m_plist.item(listRef);
    if (!list) {
        return Unexpected{list.error()};
    }
    if (list->kind != Kind::Array) {
        return makeError("archive.bad-class", what() + " is not an array");
    }
    for (std::uint64_t i = 0; i < list->count; ++i) {
        const auto elementRef = m_plist.reference(*list, i);
        if (!elementRef) {
            return Unexpected{elementRef.error()};
        }
        const auto element = m_plist.item(*elementRef);
        if (!element) {
            return Unexpected{element.error()};
        }
        if (element->kind != Kind::String) {
            return makeError("archive.bad-class", what() + " holds something other than a string");
        }
        auto elementText = text(*element);
        if (!elementText) {
            return Unexpected{elementText.error()};
        }
        if (out != nullptr) {
            out->push_back(*elementText);
        }
    }
    return {};
}

} // namespace platform
