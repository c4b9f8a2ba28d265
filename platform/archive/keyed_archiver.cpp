// KeyedArchiver: writes objects as a keyed archive in a binary property list, in the layout Apple's
// NSKeyedArchiver produces.
#include "platform/archive/keyed_archiver.h"

#include "platform/archive/keyed_archive_view.h"
#include "platform/archive/secure_coding.h"
#include "platform/plist/binary_writer.h"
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

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platform {
namespace {

constexpr std::int64_t archiveVersion = 100000;

} // namespace

KeyedArchiver::KeyedArchiver() {
    m_topDictionary = m_builder.reserveDictionary();
    m_objectsArray = m_builder.reserveArray();
    static_cast<void>(appendToObjects(m_builder.addString("$null"))); // UID 0: what a null entry refers to
    m_frames.push_back(Frame{m_topDictionary, {}});
}

Expected<std::vector<std::byte>> KeyedArchiver::archivedData(const Ref<Object>& rootObject) {
    KeyedArchiver archiver;
    archiver.encodeObject(rootObject, "root");
    return archiver.finishEncoding();
}

bool KeyedArchiver::usable() {
    if (m_finished) {
        failWithError(Error{"archive.finished", "the archive has already been finished"});
        return false;
    }
    return !m_error;
}

std::uint32_t KeyedArchiver::appendToObjects(plist::ObjectIndex index) {
    m_builder.appendElement(m_objectsArray, index);
    return m_objectCount++;
}

void KeyedArchiver::setValue(std::string_view key, plist::ObjectIndex value) {
    Frame& frame = m_frames.back();
    std::string archivedKey = KeyedArchiveView::escapeKey(key);
    if (std::find(frame.keys.begin(), frame.keys.end(), archivedKey) != frame.keys.end()) {
        failWithError(Error{"archive.duplicate-key",
                            "the key '" + std::string(key) + "' is written twice in one object"});
        return;
    }
    m_builder.appendEntry(frame.dictionary, m_builder.addString(archivedKey), value);
    frame.keys.push_back(std::move(archivedKey));
}

void KeyedArchiver::encodeObject(const Ref<Object>& object, std::string_view key) {
    if (!usable()) {
        return;
    }
    const auto uid = referenceObject(object);
    if (!uid) {
        return;
    }
    setValue(key, m_builder.addUid(*uid));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (usable()) {
        setValue(key, m_builder.addBoolean(value));
    }
}

void KeyedArchiver::encodeInteger(std::int64_t value, std::string_view key) {
    if (usable()) {
        setValue(key, m_builder.addInteger(value));
    }
}

void KeyedArchiver::encodeFloat(float value, std::string_view key) {
    if (usable()) {
        setValue(key, m_builder.addFloat32(value));
    }
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (usable()) {
        setValue(key, m_builder.addReal(value));
    }
}

void KeyedArchiver::encodeBytes(std::span<const std::byte> bytes, std::string_view key) {
    if (usable()) {
        setValue(key, m_builder.addData(bytes));
    }
}

void KeyedArchiver::encodeArrayOfObjects(std::span<const Ref<Object>> objects, std::string_view key) {
    if (!usable()) {
        return;
    }
    std::vector<plist::ObjectIndex> references;
    references.reserve(objects.size());
    for (const auto& object : objects) {
        if (!object) {
            failWithError(Error{"archive.nil-element", "'" + std::string(key) + "' would hold no object"});
            return;
        }
        const auto uid = referenceObject(object);
        if (!uid) {
            return;
        }
        references.push_back(m_builder.addUid(*uid));
    }
    setValue(key, m_builder.addArray(references));
}

void KeyedArchiver::failWithError(Error error) {
    if (!m_error) {
        m_error = std::move(error);
    }
}

std::optional<std::uint32_t> KeyedArchiver::referenceObject(const Ref<Object>& object) {
    if (!object) {
        return 0U;
    }
    if (const auto found = m_uidByObject.find(object.get()); found != m_uidByObject.end()) {
        return found->second.second;
    }
    // Strings, numbers and data are stored as themselves.
    if (const auto* text = dynamic_cast<const String*>(object.get())) {
        const std::uint32_t uid = appendToObjects(m_builder.addString(text->utf8()));
        m_uidByObject.emplace(object.get(), std::make_pair(object, uid));
        return uid;
    }
    if (const auto* number = dynamic_cast<const Number*>(object.get())) {
        plist::ObjectIndex index = 0;
        switch (number->kind()) {
        case NumberKind::Boolean:
            index = m_builder.addBoolean(number->storedBool());
            break;
        case NumberKind::SignedInteger:
            index = m_builder.addInteger(number->storedInt64());
            break;
        case NumberKind::UnsignedInteger:
            // Above the signed range only the 16-byte form can hold the value.
            index =
                number->storedUInt64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? m_builder.addInteger(static_cast<std::int64_t>(number->storedUInt64()))
                    : m_builder.addUnsigned(number->storedUInt64());
            break;
        case NumberKind::Float32:
            index = m_builder.addFloat32(number->storedFloat());
            break;
        case NumberKind::Float64:
            index = m_builder.addReal(number->storedDouble());
            break;
        }
        const std::uint32_t uid = appendToObjects(index);
        m_uidByObject.emplace(object.get(), std::make_pair(object, uid));
        return uid;
    }
    if (const auto* data = dynamic_cast<const Data*>(object.get())) {
        const std::uint32_t uid = appendToObjects(m_builder.addData(data->bytes()));
        m_uidByObject.emplace(object.get(), std::make_pair(object, uid));
        return uid;
    }

    if (m_frames.size() > maxDepth) {
        failWithError(
            Error{"archive.limit.depth", "objects are nested deeper than " + std::to_string(maxDepth)});
        return std::nullopt;
    }
    // The UID is taken before the object's children are written, so a later reference to the object (even
    // one from inside it) is the same UID, as in Apple's archiver.
    const plist::ObjectIndex dictionary = m_builder.reserveDictionary();
    const std::uint32_t uid = appendToObjects(dictionary);
    m_uidByObject.emplace(object.get(), std::make_pair(object, uid));
    m_frames.push_back(Frame{dictionary, {}});
    const bool encoded = encodeObjectForm(*object, dictionary);
    m_frames.pop_back();
    if (!encoded || m_error) {
        return std::nullopt;
    }
    return uid;
}

bool KeyedArchiver::encodeObjectForm(const Object& object, plist::ObjectIndex dictionary) {
    std::string className(object.className());
    std::vector<std::string> chain{className, "NSObject"};
    if (const auto* date = dynamic_cast<const Date*>(&object)) {
        encodeDouble(date->timeIntervalSinceReferenceDate(), "NS.time");
    } else if (const auto* array = dynamic_cast<const Array*>(&object)) {
        encodeArrayOfObjects(array->objects(), "NS.objects");
    } else if (const auto* set = dynamic_cast<const Set*>(&object)) {
        encodeArrayOfObjects(set->objects(), "NS.objects");
    } else if (const auto* map = dynamic_cast<const Dictionary*>(&object)) {
        std::vector<Ref<Object>> keys;
        std::vector<Ref<Object>> values;
        keys.reserve(map->count());
        values.reserve(map->count());
        for (const auto& [key, value] : *map) {
            keys.push_back(key);
            values.push_back(value);
        }
        encodeArrayOfObjects(keys, "NS.keys");
        encodeArrayOfObjects(values, "NS.objects");
    } else if (dynamic_cast<const Null*>(&object) != nullptr) {
        // NSNull holds nothing but its class.
    } else if (const auto* url = dynamic_cast<const URL*>(&object)) {
        encodeObject(Ref<Object>(url->baseURL()), "NS.base");
        encodeObject(makeRef<String>(url->relativeString()), "NS.relative");
    } else if (const auto* uuid = dynamic_cast<const UUID*>(&object)) {
        encodeBytes(uuid->bytes(), "NS.uuidbytes");
    } else if (const auto* coding = dynamic_cast<const SecureCoding*>(&object)) {
        coding->encodeWithCoder(*this);
        chain = {className};
        for (auto& superclass : coding->superclassNamesForCoder()) {
            chain.push_back(std::move(superclass));
        }
    } else {
        failWithError(
            Error{"archive.not-codable", "an object of class '" + className + "' cannot be archived"});
        return false;
    }
    if (m_error) {
        return false;
    }
    // The class reference is made after the object's own keys, which puts a new class dictionary after the
    // object's children in $objects, where Apple's archiver puts it.
    const std::uint32_t classUid = classReference(className, chain);
    m_builder.appendEntry(dictionary, m_builder.addString("$class"), m_builder.addUid(classUid));
    return true;
}

std::uint32_t KeyedArchiver::classReference(std::string_view className,
                                            const std::vector<std::string>& chain) {
    if (const auto found = m_uidByClassName.find(className); found != m_uidByClassName.end()) {
        return found->second;
    }
    std::vector<plist::ObjectIndex> names;
    names.reserve(chain.size());
    for (const auto& name : chain) {
        names.push_back(m_builder.addString(name));
    }
    const plist::ObjectIndex keys[] = {m_builder.addString("$classname"), m_builder.addString("$classes")};
    const plist::ObjectIndex values[] = {m_builder.addString(className), m_builder.addArray(names)};
    const std::uint32_t uid = appendToObjects(m_builder.addDictionary(keys, values));
    m_uidByClassName.emplace(std::string(className), uid);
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
    const plist::ObjectIndex keys[] = {m_builder.addString("$version"), m_builder.addString("$archiver"),
                                       m_builder.addString("$top"), m_builder.addString("$objects")};
    const plist::ObjectIndex values[] = {m_builder.addInteger(archiveVersion),
                                         m_builder.addString("NSKeyedArchiver"), m_topDictionary,
                                         m_objectsArray};
    m_builder.setRoot(m_builder.addDictionary(keys, values));
    auto document = m_builder.finish();
    if (!document) {
        return Unexpected{document.error()};
    }
    return plist::writeBinaryPlist(*document);
}

} // namespace platform
