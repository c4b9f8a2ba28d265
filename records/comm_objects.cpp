// The archive form of each kind of record value, and the typed and untyped reads of the two decoding schemes.
#include "records/comm_objects.h"

namespace agent {

using platform::Object;
using platform::refCast;

namespace {

template <typename T, typename Write>
void encodeOptional(KeyedArchiver& coder, const std::optional<T>& value, std::string_view key, Write write) {
    if (value) {
        write(coder, *value, key);
    } else {
        coder.encodeObject(nullptr, key); // an absent value is a null entry: the key is there, with no object
    }
}

// The number under `key` as the untyped read hands it out; a value, since the acceptance rules only look at
// it.
std::optional<Number> readNumberValue(KeyedUnarchiver& coder, std::string_view key) {
    return coder.decodeNumberValue(key);
}

// The acceptance rules of the untyped reads, whether the value was found by key or by position.
std::optional<bool> acceptBoolean(const std::optional<Number>& number) {
    return number ? number->exactBool() : std::nullopt;
}
std::optional<std::int64_t> acceptInt64(const std::optional<Number>& number) {
    return number ? number->exactInt64() : std::nullopt;
}
std::optional<std::uint64_t> acceptUInt64(const std::optional<Number>& number) {
    return number ? number->exactUInt64() : std::nullopt;
}
std::optional<float> acceptFloat32(const std::optional<Number>& number) {
    return number ? number->exactFloat() : std::nullopt;
}
std::optional<Date> acceptDate(const Ref<Object>& object) {
    const auto date = refCast<Date>(object);
    return date ? std::optional<Date>(*date) : std::nullopt;
}

} // namespace

void encodeText(KeyedArchiver& coder, const String& text, std::string_view key) {
    coder.encodeNewString(text, key);
}
void encodeText(KeyedArchiver& coder, const std::optional<String>& text, std::string_view key) {
    encodeOptional(coder, text, key,
                   [](KeyedArchiver& c, const String& v, std::string_view k) { encodeText(c, v, k); });
}

void encodeBoolean(KeyedArchiver& coder, bool value, std::string_view key) {
    coder.encodeNewNumber(Number::fromBool(value), key);
}
void encodeBoolean(KeyedArchiver& coder, const std::optional<bool>& value, std::string_view key) {
    encodeOptional(coder, value, key,
                   [](KeyedArchiver& c, bool v, std::string_view k) { encodeBoolean(c, v, k); });
}

void encodeDate(KeyedArchiver& coder, const Date& date, std::string_view key) {
    coder.encodeNewDate(date, key);
}
void encodeDate(KeyedArchiver& coder, const std::optional<Date>& date, std::string_view key) {
    encodeOptional(coder, date, key,
                   [](KeyedArchiver& c, const Date& v, std::string_view k) { encodeDate(c, v, k); });
}

void encodeInt64(KeyedArchiver& coder, std::int64_t value, std::string_view key) {
    coder.encodeNewNumber(Number::fromInt64(value), key);
}
void encodeInt64(KeyedArchiver& coder, const std::optional<std::int64_t>& value, std::string_view key) {
    encodeOptional(coder, value, key,
                   [](KeyedArchiver& c, std::int64_t v, std::string_view k) { encodeInt64(c, v, k); });
}

void encodeUInt64(KeyedArchiver& coder, std::uint64_t value, std::string_view key) {
    coder.encodeNewNumber(Number::fromUInt64(value), key);
}
void encodeUInt64(KeyedArchiver& coder, const std::optional<std::uint64_t>& value, std::string_view key) {
    encodeOptional(coder, value, key,
                   [](KeyedArchiver& c, std::uint64_t v, std::string_view k) { encodeUInt64(c, v, k); });
}

void encodeFloat32(KeyedArchiver& coder, float value, std::string_view key) {
    coder.encodeNewNumber(Number::fromFloat(value), key);
}
void encodeFloat32(KeyedArchiver& coder, const std::optional<float>& value, std::string_view key) {
    encodeOptional(coder, value, key,
                   [](KeyedArchiver& c, float v, std::string_view k) { encodeFloat32(c, v, k); });
}

void encodeNumber(KeyedArchiver& coder, const Ref<Number>& number, std::string_view key) {
    coder.encodeObject(Ref<Object>(number), key);
}

void encodeTextList(KeyedArchiver& coder, const std::vector<String>& texts, std::string_view key) {
    coder.encodeNewStringArray(texts, key);
}
void encodeTextList(KeyedArchiver& coder, const std::optional<std::vector<String>>& texts,
                    std::string_view key) {
    encodeOptional(coder, texts, key, [](KeyedArchiver& c, const std::vector<String>& v, std::string_view k) {
        encodeTextList(c, v, k);
    });
}

std::optional<String> decodeText(KeyedUnarchiver& coder, std::string_view key) {
    return coder.decodeTypedStringValue(key);
}

std::optional<bool> decodeBoolean(KeyedUnarchiver& coder, std::string_view key) {
    const auto number = coder.decodeObjectOfClass<Number>(key);
    return number ? std::optional<bool>(number->boolValue()) : std::nullopt;
}

std::optional<Date> decodeDate(KeyedUnarchiver& coder, std::string_view key) {
    const auto date = coder.decodeObjectOfClass<Date>(key);
    return date ? std::optional<Date>(*date) : std::nullopt;
}

Ref<Number> decodeNumber(KeyedUnarchiver& coder, std::string_view key) {
    return coder.decodeObjectOfClass<Number>(key);
}

std::optional<String> readText(KeyedUnarchiver& coder, std::string_view key) {
    return coder.decodeStringValue(key);
}

std::optional<bool> readBoolean(KeyedUnarchiver& coder, std::string_view key) {
    return acceptBoolean(readNumberValue(coder, key));
}

std::optional<Date> readDate(KeyedUnarchiver& coder, std::string_view key) {
    return acceptDate(coder.decodeObject(key));
}

std::optional<std::int64_t> readInt64(KeyedUnarchiver& coder, std::string_view key) {
    return acceptInt64(readNumberValue(coder, key));
}

std::optional<std::uint64_t> readUInt64(KeyedUnarchiver& coder, std::string_view key) {
    return acceptUInt64(readNumberValue(coder, key));
}

std::optional<float> readFloat32(KeyedUnarchiver& coder, std::string_view key) {
    return acceptFloat32(readNumberValue(coder, key));
}

Ref<Number> readNumber(KeyedUnarchiver& coder, std::string_view key) {
    return refCast<Number>(coder.decodeObject(key));
}

std::optional<std::vector<String>> readTextList(KeyedUnarchiver& coder, std::string_view key) {
    return coder.decodeStringArrayValue(key);
}

void readText(KeyedFields& fields, std::size_t position, std::optional<String>& field) {
    fields.readText(position, field);
}

std::optional<bool> readBoolean(KeyedFields& fields, std::size_t position) {
    return acceptBoolean(fields.decodeNumberValue(position));
}

std::optional<std::int64_t> readInt64(KeyedFields& fields, std::size_t position) {
    return acceptInt64(fields.decodeNumberValue(position));
}

std::optional<std::uint64_t> readUInt64(KeyedFields& fields, std::size_t position) {
    return acceptUInt64(fields.decodeNumberValue(position));
}

std::optional<float> readFloat32(KeyedFields& fields, std::size_t position) {
    return acceptFloat32(fields.decodeNumberValue(position));
}

Ref<Number> readNumber(KeyedFields& fields, std::size_t position) {
    return refCast<Number>(fields.decodeObject(position));
}

std::optional<Date> readDate(KeyedFields& fields, std::size_t position) {
    return acceptDate(fields.decodeObject(position));
}

std::optional<std::vector<String>> readTextList(KeyedFields& fields, std::size_t position) {
    return fields.decodeStringArrayValue(position);
}

} // namespace agent
