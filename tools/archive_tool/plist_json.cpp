// plistJson: a property list shown value by value, with a tag wherever JSON alone would lose the value's
// kind.
#include "tools/archive_tool/plist_json.h"

#include "platform/plist/binary_reader.h"
#include "platform/plist/plist_document.h"
#include "tools/common/archive_dump.h"
#include "tools/common/base64.h"
#include "tools/common/json_writer.h"
#include "tools/common/number_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace archive_tool {

// The tools' one JSON form, which every command of this tool writes or reads.
using namespace tools::json;

namespace {

using platform::plist::Document;
using platform::plist::Kind;
using platform::plist::ObjectIndex;

// The names of the tagged forms that hold one member. A dictionary with exactly one of these keys, or with
// exactly the keys "int" and "wide", would read as the tagged value, so it takes the "dict" form.
constexpr std::array<std::string_view, 9> oneMemberTags = {"uint", "double", "float32", "date",    "data",
                                                           "uid",  "set",    "dict",    "redacted"};

// The value under `key` in dictionary `dictionary`, if it holds that string key.
std::optional<ObjectIndex> lookUp(const Document& document, ObjectIndex dictionary, std::string_view key) {
    const auto keys = document.dictionaryKeys(dictionary);
    const auto values = document.dictionaryValues(dictionary);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (document.kind(keys[i]) == Kind::String && document.string(keys[i]) == key) {
            return values[i];
        }
    }
    return std::nullopt;
}

// In a keyed archive, the property-list objects that hold an AuthData's password: the entry its
// "passwordKey" refers to, or the value stored there in place. Marked by object, so a string the file stores
// once for the password and for another value is hidden in both places: showing it anywhere would show it.
std::vector<bool> secretObjects(const Document& document) {
    std::vector<bool> secret(document.size(), false);
    const ObjectIndex root = document.root();
    if (document.kind(root) != Kind::Dictionary) {
        return secret;
    }
    const auto archiver = lookUp(document, root, "$archiver");
    const auto objectsIndex = lookUp(document, root, "$objects");
    if (!archiver || document.string(*archiver) != "NSKeyedArchiver" || !objectsIndex ||
        document.kind(*objectsIndex) != Kind::Array) {
        return secret;
    }
    const auto objects = document.array(*objectsIndex);
    const auto entryAt = [&](ObjectIndex uidObject) -> std::optional<ObjectIndex> {
        if (document.kind(uidObject) != Kind::Uid || document.uid(uidObject) >= objects.size()) {
            return std::nullopt;
        }
        return objects[document.uid(uidObject)];
    };
    for (const ObjectIndex object : objects) {
        if (document.kind(object) != Kind::Dictionary) {
            continue;
        }
        const auto classReference = lookUp(document, object, "$class");
        const auto classEntry = classReference ? entryAt(*classReference) : std::nullopt;
        if (!classEntry || document.kind(*classEntry) != Kind::Dictionary) {
            continue;
        }
        const auto className = lookUp(document, *classEntry, "$classname");
        if (!className || document.string(*className) != secretClassName) {
            continue;
        }
        if (const auto password = lookUp(document, object, secretKey)) {
            secret[entryAt(*password).value_or(*password)] = true;
        }
    }
    return secret;
}

class PlistWriter {
public:
    PlistWriter(const Document& document, std::vector<bool> secret, JsonWriter& out)
        : m_document(document), m_secret(std::move(secret)), m_out(out) {}

    void write(ObjectIndex value) {
        if (m_out.failed()) {
            return; // the walk stops as soon as a limit is met: shared objects may expand without end
        }
        if (m_secret[value]) {
            tagged("redacted", [&] { m_out.boolean(true); });
            return;
        }
        switch (m_document.kind(value)) {
        case Kind::Null:
            m_out.null();
            return;
        case Kind::Boolean:
            m_out.boolean(m_document.boolean(value));
            return;
        case Kind::String:
            m_out.string(m_document.string(value));
            return;
        case Kind::Integer:
            writeInteger(m_document.integer(value));
            return;
        case Kind::Real: {
            const platform::plist::Real real = m_document.real(value);
            if (real.isFloat32) {
                tagged("float32", [&] { writeFloat(m_out, static_cast<float>(real.value)); });
            } else {
                tagged("double", [&] { writeDouble(m_out, real.value); });
            }
            return;
        }
        case Kind::Date:
            tagged("date", [&] { writeDouble(m_out, m_document.date(value)); });
            return;
        case Kind::Data:
            tagged("data", [&] { m_out.string(encodeBase64(m_document.data(value))); });
            return;
        case Kind::Uid:
            tagged("uid", [&] { m_out.unsignedInteger(m_document.uid(value)); });
            return;
        case Kind::Array:
            writeElements(m_document.array(value));
            return;
        case Kind::Set:
            tagged("set", [&] { writeElements(m_document.set(value)); });
            return;
        case Kind::Dictionary:
            writeDictionary(value);
            return;
        }
    }

private:
    template <typename Body> void tagged(std::string_view tag, Body&& body) {
        m_out.beginObject();
        m_out.key(tag);
        body();
        m_out.endObject();
    }

    void writeInteger(const platform::plist::Integer& integer) {
        if (!integer.fitsSigned()) {
            tagged("uint", [&] { m_out.unsignedInteger(integer.unsignedValue()); });
        } else if (integer.isWide) {
            m_out.beginObject();
            m_out.key("int");
            m_out.integer(integer.signedValue());
            m_out.key("wide");
            m_out.boolean(true);
            m_out.endObject();
        } else {
            m_out.integer(integer.signedValue());
        }
    }

    void writeElements(std::span<const ObjectIndex> elements) {
        m_out.beginArray();
        for (const ObjectIndex element : elements) {
            if (m_out.failed()) {
                return;
            }
            write(element);
        }
        m_out.endArray();
    }

    // Whether the dictionary can be a JSON object: distinct string keys that no reader would take for a
    // tagged form.
    [[nodiscard]] bool isPlainObject(std::span<const ObjectIndex> keys) const {
        std::unordered_set<std::string_view> names;
        for (const ObjectIndex key : keys) {
            if (m_document.kind(key) != Kind::String || !names.insert(m_document.string(key)).second) {
                return false;
            }
        }
        if (names.size() == 1) {
            return std::find(oneMemberTags.begin(), oneMemberTags.end(), *names.begin()) ==
                   oneMemberTags.end();
        }
        return !(names.size() == 2 && names.contains("int") && names.contains("wide"));
    }

    void writeDictionary(ObjectIndex dictionary) {
        const auto keys = m_document.dictionaryKeys(dictionary);
        const auto values = m_document.dictionaryValues(dictionary);
        if (isPlainObject(keys)) {
            m_out.beginObject();
            for (std::size_t i = 0; i < keys.size() && !m_out.failed(); ++i) {
                m_out.key(m_document.string(keys[i]));
                write(values[i]);
            }
            m_out.endObject();
            return;
        }
        tagged("dict", [&] {
            m_out.beginArray();
            for (std::size_t i = 0; i < keys.size() && !m_out.failed(); ++i) {
                m_out.beginArray();
                write(keys[i]);
                write(values[i]);
                m_out.endArray();
            }
            m_out.endArray();
        });
    }

    const Document& m_document;
    std::vector<bool> m_secret;
    JsonWriter& m_out;
};

} // namespace

platform::Expected<std::string> plistJson(std::span<const std::byte> bytes, const PlistJsonOptions& options) {
    auto document = platform::plist::readBinaryPlist(bytes);
    if (!document) {
        return platform::Unexpected{document.error()};
    }
    std::vector<bool> secret =
        options.showSecrets ? std::vector<bool>(document->size(), false) : secretObjects(*document);
    JsonWriter out(outputLimits(bytes.size()));
    PlistWriter writer(*document, std::move(secret), out);
    writer.write(document->root());
    if (out.failed()) {
        return platform::makeError("plist.limit", *out.error());
    }
    return out.take();
}

} // namespace archive_tool
