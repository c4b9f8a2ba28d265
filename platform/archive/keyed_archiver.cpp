// KeyedArchiver: writes objects as a keyed archive in a binary property list, in the layout Apple's
// NSKeyedArchiver produces.
#include "platform/archive/keyed_archiver.h"

#include "platform/archive/archive_format.h"
#include "platform/archive/equal_bytes.h"
#include "platform/archive/secure_coding.h"
#include "platform/core/unicode.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/dictionary.h"
#include "platform/values/null.h"
#include "platform/values/number.h"
#include "platform/values/set.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "platform/values/uuid.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <typeinfo>

namespace platform {
namespace {

using NodeKind = ArchiveObjectTable::NodeKind;

std::size_t pointerHash(const void* pointer) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(pointer) >> 4) * 0x9E3779B97F4A7C15ULL);
}

// Appends UID 0, what a null entry refers to, and returns the id of the class key.
ArchiveObjectTable::ValueId startObjects(ArchiveObjectTable& table) {
    static_cast<void>(table.appendObject(
        ArchiveObjectTable::Node{NodeKind::Value, table.internString(archive_format::nullEntry)}));
    return table.internString(archive_format::classKey);
}

} // namespace

KeyedArchiver::KeyedArchiver()
    : m_topDictionary(m_table.reserveDictionary()), m_classKey(startObjects(m_table)) {
    m_frames.push_back(Frame{m_topDictionary, 0, 0});
}

Expected<std::vector<std::byte>> KeyedArchiver::archivedData(const Ref<Object>& rootObject) {
    KeyedArchiver archiver;
    archiver.encodeObject(rootObject, "root");
    return archiver.finishEncoding();
}

bool KeyedArchiver::checkUsable() {
    if (m_finished) {
        failWithError(Error{"archive.finished", "the archive has already been finished"});
        return false;
    }
    return !m_error;
}

KeyedArchiver::ValueId KeyedArchiver::internCheckedString(std::string_view utf8) {
    if (!unicode::isAscii(utf8) && !unicode::isValidUtf8(utf8)) {
        failWithError(Error{"bplist.builder.utf8", "a key or class name is not valid UTF-8"});
        return noValue;
    }
    return m_table.internString(utf8);
}

KeyedArchiver::ValueId KeyedArchiver::internKey(std::string_view key) {
    if (!key.empty() && key.front() == '$') {
        return internCheckedString(archive_format::escapeKey(key));
    }
    // Keys are mostly the same few constants, written for every object: remember where each was seen, and
    // confirm the text (the memory may since hold another key) before trusting the id.
    KeyCacheSlot& slot = m_keyCache[(pointerHash(key.data()) ^ key.size()) % m_keyCache.size()];
    if (slot.data == key.data() && slot.size == key.size()) {
        const std::string_view cached = m_table.stringValue(slot.id);
        if (cached.size() == key.size() && equalBytes(cached.data(), key.data(), key.size())) {
            return slot.id;
        }
    }
    const ValueId id = internCheckedString(key);
    if (id != noValue) {
        slot = KeyCacheSlot{key.data(), key.size(), id};
    }
    return id;
}

void KeyedArchiver::setValue(std::string_view key, Node value) {
    const ValueId id = internKey(key);
    if (id == noValue) {
        return;
    }
    Frame& frame = m_frames.back();
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if ((frame.keyBits & bit) != 0) {
        for (std::size_t i = frame.entriesBegin; i < m_entries.size(); ++i) {
            if (m_entries[i].key == id) {
                failWithError(Error{"archive.duplicate-key",
                                    "the key '" + std::string(key) + "' is written twice in one object"});
                return;
            }
        }
    }
    frame.keyBits |= bit;
    m_entries.push_back(Entry{id, value});
}

void KeyedArchiver::encodeObject(const Ref<Object>& object, std::string_view key) {
    if (!usable()) {
        return;
    }
    const auto uid = referenceObject(object);
    if (!uid) {
        return;
    }
    setValue(key, Node{NodeKind::Uid, *uid});
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (usable()) {
        setValue(key, Node{NodeKind::Value, m_table.addBoolean(value)});
    }
}

void KeyedArchiver::encodeInteger(std::int64_t value, std::string_view key) {
    if (usable()) {
        setValue(key, Node{NodeKind::Value, m_table.addInteger(plist::Integer::fromSigned(value))});
    }
}

void KeyedArchiver::encodeFloat(float value, std::string_view key) {
    if (usable()) {
        setValue(key, Node{NodeKind::Value, m_table.addReal(static_cast<double>(value), true)});
    }
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (usable()) {
        setValue(key, Node{NodeKind::Value, m_table.addReal(value, false)});
    }
}

void KeyedArchiver::encodeBytes(std::span<const std::byte> bytes, std::string_view key) {
    if (usable()) {
        setValue(key, Node{NodeKind::Value, m_table.addData(bytes)});
    }
}

void KeyedArchiver::encodeArrayOfObjects(std::span<const Ref<Object>> objects, std::string_view key) {
    if (!usable()) {
        return;
    }
    // Elements of arrays inside the elements come and go above this array's own.
    const std::size_t begin = m_arrayElements.size();
    for (const auto& object : objects) {
        if (!object) {
            failWithError(Error{"archive.nil-element", "'" + std::string(key) + "' would hold no object"});
            m_arrayElements.resize(begin);
            return;
        }
        const auto uid = referenceObject(object);
        if (!uid) {
            m_arrayElements.resize(begin);
            return;
        }
        m_arrayElements.push_back(Node{NodeKind::Uid, *uid});
    }
    const Node array = m_table.addArray(std::span<const Node>(m_arrayElements).subspan(begin));
    m_arrayElements.resize(begin);
    setValue(key, array);
}

void KeyedArchiver::encodeNewString(const String& text, std::string_view key) {
    if (usable()) {
        const std::uint32_t uid = m_table.appendObject(Node{NodeKind::Value, m_table.addString(text.utf8())});
        setValue(key, Node{NodeKind::Uid, uid});
    }
}

void KeyedArchiver::encodeNewNumber(const Number& number, std::string_view key) {
    if (usable()) {
        setValue(key, Node{NodeKind::Uid, appendNumber(number)});
    }
}

void KeyedArchiver::encodeNewDate(const Date& date, std::string_view key) {
    if (!usable()) {
        return;
    }
    const auto opened = openObject();
    if (!opened) {
        return;
    }
    const std::uint32_t uid = *opened;
    encodeDouble(date.timeIntervalSinceReferenceDate(), "NS.time");
    closeFrame(Date::runtimeClassName, nullptr);
    if (usable()) {
        setValue(key, Node{NodeKind::Uid, uid});
    }
}

void KeyedArchiver::encodeNewStringArray(std::span<const String> texts, std::string_view key) {
    if (!usable()) {
        return;
    }
    const auto opened = openObject();
    if (!opened) {
        return;
    }
    const std::uint32_t uid = *opened;
    const std::size_t begin = m_arrayElements.size();
    for (const String& text : texts) {
        const std::uint32_t element =
            m_table.appendObject(Node{NodeKind::Value, m_table.addString(text.utf8())});
        m_arrayElements.push_back(Node{NodeKind::Uid, element});
    }
    const Node array = m_table.addArray(std::span<const Node>(m_arrayElements).subspan(begin));
    m_arrayElements.resize(begin);
    setValue("NS.objects", array);
    closeFrame(Array::runtimeClassName, nullptr);
    if (usable()) {
        setValue(key, Node{NodeKind::Uid, uid});
    }
}

void KeyedArchiver::failWithError(Error error) {
    if (!m_error) {
        m_error = std::move(error);
    }
}

std::optional<std::uint32_t> KeyedArchiver::findObject(const Object* object) const {
    if (m_objectSlots.empty()) {
        return std::nullopt;
    }
    const std::size_t mask = m_objectSlots.size() - 1;
    for (std::size_t at = pointerHash(object) & mask;; at = (at + 1) & mask) {
        const ObjectSlot& slot = m_objectSlots[at];
        if (slot.object == object) {
            return slot.uid;
        }
        if (slot.object == nullptr) {
            return std::nullopt;
        }
    }
}

void KeyedArchiver::rememberObject(const Ref<Object>& object, std::uint32_t uid) {
    m_archivedObjects.push_back(object);
    if (m_archivedObjects.size() * 2 > m_objectSlots.size()) {
        std::vector<ObjectSlot> slots(std::max<std::size_t>(64, m_objectSlots.size() * 2));
        const std::size_t mask = slots.size() - 1;
        for (const ObjectSlot& slot : m_objectSlots) {
            if (slot.object != nullptr) {
                std::size_t at = pointerHash(slot.object) & mask;
                while (slots[at].object != nullptr) {
                    at = (at + 1) & mask;
                }
                slots[at] = slot;
            }
        }
        m_objectSlots = std::move(slots);
    }
    const std::size_t mask = m_objectSlots.size() - 1;
    std::size_t at = pointerHash(object.get()) & mask;
    while (m_objectSlots[at].object != nullptr) {
        at = (at + 1) & mask;
    }
    m_objectSlots[at] = ObjectSlot{object.get(), uid};
}

std::uint32_t KeyedArchiver::appendNumber(const Number& number) {
    ValueId id = 0;
    switch (number.kind()) {
    case NumberKind::Boolean:
        id = m_table.addBoolean(number.storedBool());
        break;
    case NumberKind::SignedInteger:
        id = m_table.addInteger(plist::Integer::fromSigned(number.storedInt64()));
        break;
    case NumberKind::UnsignedInteger:
        // Above the signed range only the 16-byte form can hold the value.
        id = m_table.addInteger(
            number.storedUInt64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? plist::Integer::fromSigned(static_cast<std::int64_t>(number.storedUInt64()))
                : plist::Integer::fromUnsigned(number.storedUInt64()));
        break;
    case NumberKind::Float32:
        id = m_table.addReal(static_cast<double>(number.storedFloat()), true);
        break;
    case NumberKind::Float64:
        id = m_table.addReal(number.storedDouble(), false);
        break;
    }
    return m_table.appendObject(Node{NodeKind::Value, id});
}

std::optional<std::uint32_t> KeyedArchiver::referenceObject(const Ref<Object>& object) {
    if (!object) {
        return 0U;
    }
    if (const auto found = findObject(object.get())) {
        return *found;
    }
    // Strings, numbers and data are stored as themselves. The value classes are final, so the exact type
    // says what dynamic_cast would, for less.
    const Object& held = *object;
    const std::type_info& type = typeid(held);
    if (type == typeid(String)) {
        const auto& text = static_cast<const String&>(*object);
        const std::uint32_t uid = m_table.appendObject(Node{NodeKind::Value, m_table.addString(text.utf8())});
        rememberObject(object, uid);
        return uid;
    }
    if (type == typeid(Number)) {
        const std::uint32_t uid = appendNumber(static_cast<const Number&>(*object));
        rememberObject(object, uid);
        return uid;
    }
    if (type == typeid(Data)) {
        const auto& data = static_cast<const Data&>(*object);
        const std::uint32_t uid = m_table.appendObject(Node{NodeKind::Value, m_table.addData(data.bytes())});
        rememberObject(object, uid);
        return uid;
    }

    // The UID is taken before the object's children are written, so a later reference to the object (even
    // one from inside it) is the same UID, as in Apple's archiver.
    const auto opened = openObject();
    if (!opened) {
        return std::nullopt;
    }
    const std::uint32_t uid = *opened;
    rememberObject(object, uid);
    if (!encodeObjectForm(*object) || m_error) {
        return std::nullopt;
    }
    return uid;
}

std::optional<std::uint32_t> KeyedArchiver::openObject() {
    if (m_frames.size() > maxDepth) {
        failWithError(
            Error{"archive.limit.depth", "objects are nested deeper than " + std::to_string(maxDepth)});
        return std::nullopt;
    }
    const std::uint32_t dictionary = m_table.reserveDictionary();
    const std::uint32_t uid = m_table.appendObject(Node{NodeKind::Dictionary, dictionary});
    openFrame(dictionary);
    return uid;
}

void KeyedArchiver::openFrame(std::uint32_t dictionary) {
    m_frames.push_back(Frame{dictionary, static_cast<std::uint32_t>(m_entries.size()), 0});
}

void KeyedArchiver::closeFrame(std::string_view className, const SecureCoding* coding) {
    const Frame frame = m_frames.back();
    if (!m_error) {
        // The class reference is made after the object's own keys, which puts a new class dictionary after
        // the object's children in $objects, where Apple's archiver puts it.
        const std::uint32_t classUid = classReference(className, coding);
        if (!m_error) {
            m_entries.push_back(Entry{m_classKey, Node{NodeKind::Uid, classUid}});
            m_table.fillDictionary(frame.dictionary,
                                   std::span<const Entry>(m_entries).subspan(frame.entriesBegin));
        }
    }
    m_entries.resize(frame.entriesBegin);
    m_frames.pop_back();
}

bool KeyedArchiver::encodeObjectForm(const Object& object) {
    const std::string_view className = object.className();
    const SecureCoding* coding = nullptr;
    const std::type_info& type = typeid(object);
    if (type == typeid(Date)) {
        encodeDouble(static_cast<const Date&>(object).timeIntervalSinceReferenceDate(), "NS.time");
    } else if (type == typeid(Array)) {
        encodeArrayOfObjects(static_cast<const Array&>(object).objects(), "NS.objects");
    } else if (type == typeid(Set)) {
        encodeArrayOfObjects(static_cast<const Set&>(object).objects(), "NS.objects");
    } else if (type == typeid(Dictionary)) {
        const auto& map = static_cast<const Dictionary&>(object);
        std::vector<Ref<Object>> keys;
        std::vector<Ref<Object>> values;
        keys.reserve(map.count());
        values.reserve(map.count());
        for (const auto& [key, value] : map) {
            keys.push_back(key);
            values.push_back(value);
        }
        encodeArrayOfObjects(keys, "NS.keys");
        encodeArrayOfObjects(values, "NS.objects");
    } else if (type == typeid(Null)) {
        // NSNull holds nothing but its class.
    } else if (type == typeid(URL)) {
        const auto& url = static_cast<const URL&>(object);
        encodeObject(Ref<Object>(url.baseURL()), "NS.base");
        encodeNewString(url.relativeString(), "NS.relative");
    } else if (type == typeid(UUID)) {
        encodeBytes(static_cast<const UUID&>(object).bytes(), "NS.uuidbytes");
    } else if ((coding = dynamic_cast<const SecureCoding*>(&object)) != nullptr) {
        coding->encodeWithCoder(*this);
    } else {
        failWithError(Error{"archive.not-codable",
                            "an object of class '" + std::string(className) + "' cannot be archived"});
        m_entries.resize(m_frames.back().entriesBegin);
        m_frames.pop_back();
        return false;
    }
    const bool encoded = !m_error;
    closeFrame(className, coding);
    return encoded;
}

std::uint32_t KeyedArchiver::classReference(std::string_view className, const SecureCoding* coding) {
    if (m_lastClass < m_classUids.size() && m_classUids[m_lastClass].name == className) {
        return m_classUids[m_lastClass].uid;
    }
    // A program archives few classes; a scan finds them.
    for (std::size_t i = 0; i < m_classUids.size(); ++i) {
        if (m_classUids[i].name == className) {
            m_lastClass = i;
            return m_classUids[i].uid;
        }
    }
    std::vector<std::string> superclasses =
        coding != nullptr ? coding->superclassNamesForCoder() : std::vector<std::string>{"NSObject"};
    const ValueId nameId = internCheckedString(className);
    if (nameId == noValue) {
        return 0;
    }
    const std::size_t begin = m_arrayElements.size();
    m_arrayElements.push_back(Node{NodeKind::Value, nameId});
    for (const auto& superclass : superclasses) {
        const ValueId id = internCheckedString(superclass);
        if (id == noValue) {
            m_arrayElements.resize(begin);
            return 0;
        }
        m_arrayElements.push_back(Node{NodeKind::Value, id});
    }
    const Node chain = m_table.addArray(std::span<const Node>(m_arrayElements).subspan(begin));
    m_arrayElements.resize(begin);
    const Entry entries[] = {
        {m_table.internString(archive_format::classNameKey), Node{NodeKind::Value, nameId}},
        {m_table.internString(archive_format::classesKey), chain}};
    const std::uint32_t dictionary = m_table.reserveDictionary();
    m_table.fillDictionary(dictionary, entries);
    const std::uint32_t uid = m_table.appendObject(Node{NodeKind::Dictionary, dictionary});
    m_classUids.push_back(ClassUid{std::string(className), uid});
    m_lastClass = m_classUids.size() - 1;
    return uid;
}

Expected<std::vector<std::byte>> KeyedArchiver::finishEncoding() {
    if (m_finished) {
        return makeError("archive.finished", "the archive has already been finished");
    }
    m_finished = true;
    if (m_error) {
        return Unexpected{*m_error};
    }
    m_table.fillDictionary(m_topDictionary, m_entries);
    m_entries.clear();
    const Entry entries[] = {
        {m_table.internString(archive_format::versionKey),
         Node{NodeKind::Value,
              m_table.addInteger(plist::Integer::fromSigned(archive_format::archiveVersion))}},
        {m_table.internString(archive_format::archiverKey),
         Node{NodeKind::Value, m_table.internString(archive_format::archiverName)}},
        {m_table.internString(archive_format::topKey), Node{NodeKind::Dictionary, m_topDictionary}},
        {m_table.internString(archive_format::objectsKey), Node{NodeKind::ObjectList, 0}},
    };
    const std::uint32_t root = m_table.reserveDictionary();
    m_table.fillDictionary(root, entries);
    return m_table.write(root);
}

} // namespace platform
