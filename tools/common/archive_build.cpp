// buildArchive: the tool's JSON form (see docs/archive-tool.md) back into a keyed archive.
#include "tools/common/archive_build.h"

#include "platform/archive/keyed_archive_document.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "tools/common/base64.h"
#include "tools/common/json_value.h"
#include "tools/common/number_text.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

namespace tools::json {
namespace {

using platform::plist::DocumentBuilder;
using platform::plist::ObjectIndex;
using Type = JsonValue::Type;

constexpr std::int64_t archiveVersion = 100000;
constexpr auto int64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::string_view nullTextMessage =
    "the text \"$null\" cannot be an archive object: readers take it for no object (write null, or "
    "{\"plain\": \"$null\"} for a plain value)";

// The member names that say which form a JSON object in a value position is, and the other members each
// form allows.
struct Form {
    std::string_view tag;
    std::array<std::string_view, 4> extras;
};
constexpr std::array<Form, 15> forms{{
    {"class", {"classes", "classhints", "id", "keys"}},
    {"ref", {}},
    {"plain", {}},
    {"set", {}},
    {"dict", {}},
    {"entry", {"id"}},
    {"redacted", {}},
    {"string", {"id"}},
    {"bool", {"id"}},
    {"int", {"wide", "id"}},
    {"uint", {"id"}},
    {"float32", {"id"}},
    {"double", {"id"}},
    {"date", {"id"}},
    {"data", {"id"}},
}};

[[nodiscard]] bool isScalarTag(std::string_view tag) {
    return tag == "string" || tag == "bool" || tag == "int" || tag == "uint" || tag == "float32" ||
           tag == "double" || tag == "date" || tag == "data";
}

class Builder {
public:
    platform::Expected<std::vector<std::byte>> build(const JsonValue& root) {
        if (root.type != Type::Object) {
            return formError("the document must be an object with the member \"top\"");
        }
        for (const auto& name : root.names) {
            if (name != "top") {
                return formError("unexpected member \"" + name + R"(" (the document holds only "top"))");
            }
        }
        const JsonValue* top = root.member("top");
        if (top == nullptr || top->type != Type::Object) {
            return formError("\"top\" must be an object of keys and values");
        }
        m_path.emplace_back("top");
        m_slots.push_back(m_builder.addString("$null")); // UID 0, what a null entry refers to
        std::vector<ObjectIndex> keys;
        std::vector<ObjectIndex> values;
        for (std::size_t i = 0; i < top->names.size(); ++i) {
            const std::string& name = top->names[i];
            const JsonValue& value = top->elements[i];
            const PathSegment segment(*this, name);
            const auto index = buildValue(value);
            if (!index) {
                return platform::Unexpected{*m_error};
            }
            keys.push_back(m_builder.addString(name));
            values.push_back(*index);
        }
        m_path.pop_back();
        const ObjectIndex topDictionary = m_builder.addDictionary(keys, values);
        const ObjectIndex objects = m_builder.addArray(m_slots);
        const ObjectIndex envelopeKeys[] = {m_builder.addString("$version"), m_builder.addString("$archiver"),
                                            m_builder.addString("$top"), m_builder.addString("$objects")};
        const ObjectIndex envelopeValues[] = {m_builder.addInteger(archiveVersion),
                                              m_builder.addString("NSKeyedArchiver"), topDictionary, objects};
        m_builder.setRoot(m_builder.addDictionary(envelopeKeys, envelopeValues));
        auto document = m_builder.finish();
        if (!document) {
            return platform::Unexpected{document.error()};
        }
        auto bytes = platform::plist::writeBinaryPlist(*document);
        // Whatever the JSON said, what comes out must be an archive that readers accept.
        if (auto view = platform::KeyedArchiveDocument::create(bytes); !view) {
            return platform::makeError("build.internal",
                                       "the archive built is not readable: " + view.error().describe());
        }
        return bytes;
    }

private:
    // Names one step of the path to the value being built, for error messages, while it is in scope.
    class PathSegment {
    public:
        PathSegment(Builder& builder, std::string segment) : m_builder(builder) {
            m_builder.m_path.push_back(std::move(segment));
        }
        PathSegment(const PathSegment&) = delete;
        PathSegment& operator=(const PathSegment&) = delete;
        ~PathSegment() { m_builder.m_path.pop_back(); }

    private:
        Builder& m_builder;
    };

    // The path as a JSON pointer (RFC 6901).
    [[nodiscard]] std::string pointer() const {
        std::string text;
        for (const auto& segment : m_path) {
            text.push_back('/');
            for (const char c : segment) {
                if (c == '~') {
                    text += "~0";
                } else if (c == '/') {
                    text += "~1";
                } else {
                    text.push_back(c);
                }
            }
        }
        return text.empty() ? "/" : text;
    }

    platform::Unexpected formError(const std::string& message) {
        if (!m_error) {
            m_error = platform::Error{"build.form", "at " + pointer() + ": " + message};
        }
        return platform::Unexpected{*m_error};
    }

    // Records the error and yields nothing, for the builders below.
    std::nullopt_t fail(const std::string& message) {
        static_cast<void>(formError(message));
        return std::nullopt;
    }

    std::uint32_t reserveSlot() {
        m_slots.push_back(0);
        return static_cast<std::uint32_t>(m_slots.size() - 1);
    }

    [[nodiscard]] bool defineId(const JsonValue* id, std::uint32_t uid) {
        if (id == nullptr) {
            return true;
        }
        const PathSegment segment(*this, "id");
        if (id->type != Type::Integer || id->negative) {
            fail("an id is a whole number of zero or more");
            return false;
        }
        if (!m_uidById.emplace(id->integerBits, uid).second) {
            fail("the id " + std::to_string(id->integerBits) + " is defined twice");
            return false;
        }
        return true;
    }

    // An entry of $objects holding `index`, and the UID that refers to it.
    std::optional<ObjectIndex> addEntry(ObjectIndex index, const JsonValue* id) {
        const std::uint32_t uid = reserveSlot();
        m_slots[uid] = index;
        if (!defineId(id, uid)) {
            return std::nullopt;
        }
        return m_builder.addUid(uid);
    }

    // A value in a key, element or $top position: see docs/archive-tool.md for the forms.
    std::optional<ObjectIndex> buildValue(const JsonValue& value) {
        switch (value.type) {
        case Type::Null:
            return m_builder.addUid(0);
        case Type::Boolean:
        case Type::Integer:
        case Type::String:
        case Type::Real: {
            if (value.type == Type::String && value.text == "$null") {
                return fail(std::string(nullTextMessage));
            }
            const auto scalar = buildScalar(value);
            if (!scalar) {
                return std::nullopt;
            }
            return addEntry(*scalar, nullptr);
        }
        case Type::Array: {
            auto elements = buildElements(value);
            if (!elements) {
                return std::nullopt;
            }
            return m_builder.addArray(*elements);
        }
        case Type::Object:
            return buildForm(value);
        }
        return std::nullopt;
    }

    std::optional<std::vector<ObjectIndex>> buildElements(const JsonValue& array) {
        std::vector<ObjectIndex> indices;
        indices.reserve(array.elements.size());
        for (std::size_t i = 0; i < array.elements.size(); ++i) {
            const PathSegment segment(*this, std::to_string(i));
            const auto index = buildValue(array.elements[i]);
            if (!index) {
                return std::nullopt;
            }
            indices.push_back(*index);
        }
        return indices;
    }

    // Which form a JSON object is, after checking that it has exactly one form's tag and no member that
    // form does not allow.
    std::optional<Form> formOf(const JsonValue& object) {
        const Form* found = nullptr;
        for (const auto& form : forms) {
            if (object.member(form.tag) == nullptr) {
                continue;
            }
            if (found != nullptr) {
                return fail("the members \"" + std::string(found->tag) + "\" and \"" + std::string(form.tag) +
                            "\" cannot be combined");
            }
            found = &form;
        }
        if (found == nullptr) {
            return fail("an object here needs one of the members \"class\", \"ref\", \"plain\", \"set\", "
                        "\"dict\", \"entry\", \"string\", \"bool\", \"int\", \"uint\", \"float32\", "
                        "\"double\", \"date\" or \"data\"");
        }
        for (const auto& name : object.names) {
            bool allowed = name == found->tag;
            for (const auto extra : found->extras) {
                allowed = allowed || (!extra.empty() && name == extra);
            }
            if (!allowed) {
                return fail("the member \"" + name + "\" does not belong with \"" + std::string(found->tag) +
                            "\"");
            }
        }
        return *found;
    }

    std::optional<ObjectIndex> buildForm(const JsonValue& object) {
        const auto form = formOf(object);
        if (!form) {
            return std::nullopt;
        }
        const JsonValue& body = *object.member(form->tag);
        const std::string_view tag = form->tag;
        if (tag == "class") {
            return buildObject(object);
        }
        if (tag == "ref") {
            const PathSegment segment(*this, "ref");
            if (body.type != Type::Integer || body.negative) {
                return fail("a reference is {\"ref\": ID} with a whole number");
            }
            const auto found = m_uidById.find(body.integerBits);
            if (found == m_uidById.end()) {
                return fail("no object written before this place has the id " +
                            std::to_string(body.integerBits));
            }
            return m_builder.addUid(found->second);
        }
        if (tag == "plain") {
            const PathSegment segment(*this, "plain");
            if (body.type == Type::Object && body.member("id") != nullptr) {
                return fail("a plain value is not an archive object and has no id");
            }
            return buildScalar(body);
        }
        if (tag == "set") {
            const PathSegment segment(*this, "set");
            if (body.type != Type::Array) {
                return fail("a set is {\"set\": [VALUES]}");
            }
            auto elements = buildElements(body);
            if (!elements) {
                return std::nullopt;
            }
            return m_builder.addSet(*elements);
        }
        if (tag == "dict") {
            return buildDictionary(body);
        }
        if (tag == "entry") {
            return buildUnusualEntry(object);
        }
        if (tag == "redacted") {
            return fail(
                "this value was redacted by dump; dump the archive with --show-secrets to rebuild it");
        }
        // A tagged string, number, Boolean, date or data: an archive object of its own.
        if (tag == "string" && body.type == Type::String && body.text == "$null") {
            return fail(std::string(nullTextMessage));
        }
        const auto scalar = buildScalar(object);
        if (!scalar) {
            return std::nullopt;
        }
        return addEntry(*scalar, object.member("id"));
    }

    // A string, Boolean, integer, null, or a tagged number, date or data, as a property-list value (not yet
    // an entry of $objects). A tag's "id" is the caller's business.
    std::optional<ObjectIndex> buildScalar(const JsonValue& value) {
        switch (value.type) {
        case Type::Null:
            return m_builder.addNull();
        case Type::Boolean:
            return m_builder.addBoolean(value.boolean);
        case Type::String:
            return m_builder.addString(value.text);
        case Type::Integer:
            if (!value.isSignedInteger()) {
                return fail("an integer above 9223372036854775807 is written {\"uint\": N}");
            }
            return m_builder.addInteger(static_cast<std::int64_t>(value.integerBits));
        case Type::Real:
            return fail(R"(a real number is written {"double": X} or {"float32": X}, which keeps its kind)");
        case Type::Array:
            return fail("an array cannot stand here");
        case Type::Object:
            break;
        }
        const auto form = formOf(value);
        if (!form) {
            return std::nullopt;
        }
        const std::string_view tag = form->tag;
        if (!isScalarTag(tag)) {
            return fail("the form \"" + std::string(tag) + "\" cannot stand here");
        }
        const JsonValue& body = *value.member(tag);
        const PathSegment segment(*this, std::string(tag));
        if (tag == "string") {
            if (body.type != Type::String) {
                return fail("a string form holds a JSON string");
            }
            return m_builder.addString(body.text);
        }
        if (tag == "bool") {
            if (body.type != Type::Boolean) {
                return fail("a bool form holds true or false");
            }
            return m_builder.addBoolean(body.boolean);
        }
        if (tag == "int") {
            if (!body.isSignedInteger()) {
                return fail(
                    "an int form holds a whole number from -9223372036854775808 to 9223372036854775807");
            }
            bool wide = false;
            if (const JsonValue* wideMember = value.member("wide")) {
                if (wideMember->type != Type::Boolean) {
                    return fail("\"wide\" is true or false");
                }
                wide = wideMember->boolean;
            }
            return m_builder.addInteger(platform::plist::Integer{body.integerBits, body.negative, wide});
        }
        if (tag == "uint") {
            if (body.type != Type::Integer || body.negative || body.integerBits <= int64Max) {
                return fail(
                    "a uint form holds a whole number from 9223372036854775808 to 18446744073709551615 "
                    "(smaller ones are plain integers or {\"int\": N, \"wide\": true})");
            }
            return m_builder.addUnsigned(body.integerBits);
        }
        if (tag == "float32" || tag == "double" || tag == "date") {
            return buildRealForm(tag, body);
        }
        // data
        if (body.type != Type::String) {
            return fail("a data form holds base64 text");
        }
        auto bytes = decodeBase64(body.text);
        if (!bytes) {
            return fail("the data is not canonical base64 (standard alphabet, padded, no white space)");
        }
        return m_builder.addData(*bytes);
    }

    // A float32, double or date form's body: a number, or "inf", "-inf" or "nan" as a string.
    std::optional<ObjectIndex> buildRealForm(std::string_view tag, const JsonValue& body) {
        if (tag == "float32") {
            std::optional<float> number;
            if (body.type == Type::Integer || body.type == Type::Real) {
                number = parseFloat(body.numberText());
            } else if (body.type == Type::String) {
                number = parseNonFiniteFloat(body.text);
            }
            if (!number) {
                return fail("a float32 form holds a number within the range of a 32-bit float, or \"inf\", "
                            "\"-inf\", \"nan\"");
            }
            return m_builder.addFloat32(*number);
        }
        std::optional<double> number;
        if (body.type == Type::Integer || body.type == Type::Real) {
            number = parseDouble(body.numberText());
        } else if (body.type == Type::String) {
            number = parseNonFiniteDouble(body.text);
        }
        if (!number) {
            return fail("a " + std::string(tag) +
                        R"( form holds a number within the range of a double, or "inf", "-inf", "nan")");
        }
        return tag == "date" ? m_builder.addDate(*number) : m_builder.addReal(*number);
    }

    std::optional<ObjectIndex> buildDictionary(const JsonValue& body) {
        const PathSegment segment(*this, "dict");
        if (body.type != Type::Array) {
            return fail("a dictionary is {\"dict\": [[KEY, VALUE], ...]}");
        }
        std::vector<ObjectIndex> keys;
        std::vector<ObjectIndex> values;
        for (std::size_t i = 0; i < body.elements.size(); ++i) {
            const PathSegment entry(*this, std::to_string(i));
            const JsonValue& pair = body.elements[i];
            if (pair.type != Type::Array || pair.elements.size() != 2) {
                return fail("a dictionary entry is a pair [KEY, VALUE]");
            }
            const JsonValue& key = pair.elements[0];
            if (key.type == Type::Array || (key.type == Type::Object && (key.member("set") != nullptr ||
                                                                         key.member("dict") != nullptr))) {
                return fail("an array, set or dictionary cannot be a dictionary key");
            }
            std::optional<ObjectIndex> keyIndex;
            std::optional<ObjectIndex> valueIndex;
            {
                const PathSegment keySegment(*this, "0");
                keyIndex = buildValue(key);
            }
            if (keyIndex) {
                const PathSegment valueSegment(*this, "1");
                valueIndex = buildValue(pair.elements[1]);
            }
            if (!keyIndex || !valueIndex) {
                return std::nullopt;
            }
            keys.push_back(*keyIndex);
            values.push_back(*valueIndex);
        }
        return m_builder.addDictionary(keys, values);
    }

    // {"entry": VALUE}: an entry of $objects that is neither an archive object nor a string, number, Boolean,
    // date or data (a class dictionary used as a value, or a bare array, set, dictionary, UID or null).
    std::optional<ObjectIndex> buildUnusualEntry(const JsonValue& object) {
        const JsonValue& body = *object.member("entry");
        const std::uint32_t uid = reserveSlot();
        if (!defineId(object.member("id"), uid)) {
            return std::nullopt;
        }
        const PathSegment segment(*this, "entry");
        if (body.type == Type::Object) {
            if (const JsonValue* plain = body.member("plain");
                plain != nullptr && plain->type != Type::Null) {
                return fail(
                    "an entry holding a string, number, Boolean, date or data is written as that value");
            }
            if (const JsonValue* pairs = body.member("dict");
                pairs != nullptr && pairs->type == Type::Array) {
                for (const auto& pair : pairs->elements) {
                    if (pair.type == Type::Array && !pair.elements.empty() &&
                        pair.elements[0].type == Type::Object) {
                        const JsonValue* key = pair.elements[0].member("plain");
                        if (key != nullptr && key->type == Type::String && key->text == "$class") {
                            return fail("a dictionary with a \"$class\" key is an archive object: use the "
                                        "\"class\" form");
                        }
                    }
                }
            }
        }
        const auto index = buildValue(body);
        if (!index) {
            return std::nullopt;
        }
        m_slots[uid] = *index;
        return m_builder.addUid(uid);
    }

    std::optional<std::vector<std::string>> names(const JsonValue& object, std::string_view member) {
        std::vector<std::string> result;
        const JsonValue* list = object.member(member);
        if (list == nullptr) {
            return result;
        }
        const PathSegment segment(*this, std::string(member));
        if (list->type != Type::Array) {
            return fail("\"" + std::string(member) + "\" is an array of class names");
        }
        for (const auto& name : list->elements) {
            if (name.type != Type::String) {
                return fail("\"" + std::string(member) + "\" is an array of class names");
            }
            result.push_back(name.text);
        }
        return result;
    }

    std::optional<ObjectIndex> buildObject(const JsonValue& object) {
        const JsonValue& className = *object.member("class");
        if (className.type != Type::String) {
            const PathSegment segment(*this, "class");
            return fail("\"class\" is the class name, a string");
        }
        auto classes = names(object, "classes");
        auto classHints = names(object, "classhints");
        if (!classes || !classHints) {
            return std::nullopt;
        }
        const JsonValue* keys = object.member("keys");
        if (keys != nullptr && keys->type != Type::Object) {
            const PathSegment segment(*this, "keys");
            return fail("\"keys\" is an object of archived keys and their values");
        }
        // The UID is taken before the children are built, as the archiver does, so that a child may refer
        // back to the object.
        const std::uint32_t uid = reserveSlot();
        if (!defineId(object.member("id"), uid)) {
            return std::nullopt;
        }
        std::vector<ObjectIndex> keyIndices;
        std::vector<ObjectIndex> valueIndices;
        if (keys != nullptr) {
            const PathSegment segment(*this, "keys");
            for (std::size_t i = 0; i < keys->names.size(); ++i) {
                const std::string& name = keys->names[i];
                const JsonValue& value = keys->elements[i];
                const PathSegment keySegment(*this, name);
                if (name == "$class") {
                    return fail(R"("$class" is written from "class" and cannot be a key)");
                }
                const auto index = buildValue(value);
                if (!index) {
                    return std::nullopt;
                }
                keyIndices.push_back(m_builder.addString(name));
                valueIndices.push_back(*index);
            }
        }
        // The class dictionary comes after the object's children, where the archiver puts it.
        keyIndices.push_back(m_builder.addString("$class"));
        valueIndices.push_back(m_builder.addUid(classReference(className.text, *classes, *classHints,
                                                               object.member("classes") != nullptr,
                                                               object.member("classhints") != nullptr)));
        m_slots[uid] = m_builder.addDictionary(keyIndices, valueIndices);
        return m_builder.addUid(uid);
    }

    std::uint32_t classReference(const std::string& className, const std::vector<std::string>& classes,
                                 const std::vector<std::string>& classHints, bool withClasses,
                                 bool withHints) {
        auto key = std::make_tuple(className, classes, classHints, withClasses, withHints);
        if (const auto found = m_classUids.find(key); found != m_classUids.end()) {
            return found->second;
        }
        std::vector<ObjectIndex> keys{m_builder.addString("$classname")};
        std::vector<ObjectIndex> values{m_builder.addString(className)};
        const auto addNames = [&](std::string_view dictionaryKey, const std::vector<std::string>& list) {
            std::vector<ObjectIndex> items;
            items.reserve(list.size());
            for (const auto& name : list) {
                items.push_back(m_builder.addString(name));
            }
            keys.push_back(m_builder.addString(dictionaryKey));
            values.push_back(m_builder.addArray(items));
        };
        if (withClasses) {
            addNames("$classes", classes);
        }
        if (withHints) {
            addNames("$classhints", classHints);
        }
        const std::uint32_t uid = reserveSlot();
        m_slots[uid] = m_builder.addDictionary(keys, values);
        m_classUids.emplace(std::move(key), uid);
        return uid;
    }

    DocumentBuilder m_builder;
    // $objects, filled as entries are made; an entry's slot is taken before its children are built.
    std::vector<ObjectIndex> m_slots;
    std::unordered_map<std::uint64_t, std::uint32_t> m_uidById;
    std::map<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>, bool, bool>,
             std::uint32_t>
        m_classUids;
    std::vector<std::string> m_path;
    std::optional<platform::Error> m_error;
};

} // namespace

platform::Expected<std::vector<std::byte>> buildArchive(std::string_view jsonText) {
    auto document = parseJson(jsonText);
    if (!document) {
        return platform::Unexpected{document.error()};
    }
    return buildArchive(*document);
}

platform::Expected<std::vector<std::byte>> buildArchive(const JsonValue& document) {
    Builder builder;
    return builder.build(document);
}

} // namespace tools::json
