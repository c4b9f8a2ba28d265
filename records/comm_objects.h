// The conventions every secure-coded record follows: its base classes, the archive form of each kind of
// value, and the typed and untyped decoding schemes as reusable reads.
#pragma once

#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/secure_coding.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/values/array.h"
#include "platform/values/date.h"
#include "platform/values/number.h"
#include "platform/values/string.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace agent {

using platform::Date;
using platform::KeyedArchiver;
using platform::KeyedFields;
using platform::KeyedUnarchiver;
using platform::Number;
using platform::Ref;
using platform::String;

// Base of every record: an Object (identity, shared by Ref) that adopts SecureCoding. A record adds
//   static constexpr std::string_view runtimeClassName = "<plain class name>";
//   std::string_view className() const override { return runtimeClassName; }
//   void encodeWithCoder(KeyedArchiver&) const override;
//   static Ref<Record> initWithCoder(KeyedUnarchiver&);   // the decoding constructor; empty Ref = no object
// and its key strings in a private `struct NSCoderKeys` of `static constexpr std::string_view` constants
// (made at compile time, so they exist once and are safe from any thread). Records define no comparison.
class CommObject : public platform::Object, public platform::SecureCoding {
public:
    // Class-level: every record supports secure coding.
    [[nodiscard]] static constexpr bool supportsSecureCoding() { return true; }

protected:
    CommObject() = default;
};

// A record of the typed scheme: no usable argument-less constructor (declare it `= delete`).
template <typename T>
concept TypedSchemeRecord = std::derived_from<T, CommObject> && !std::is_default_constructible_v<T>;
// A record of the untyped scheme: the argument-less constructor builds the initial values.
template <typename T>
concept UntypedSchemeRecord = std::derived_from<T, CommObject> && std::is_default_constructible_v<T>;

// ---- Archive form of values: one object write each; an absent optional value is a null entry. ----

void encodeText(KeyedArchiver& coder, const String& text, std::string_view key);
void encodeText(KeyedArchiver& coder, const std::optional<String>& text, std::string_view key);
// A number object made from the Boolean.
void encodeBoolean(KeyedArchiver& coder, bool value, std::string_view key);
void encodeBoolean(KeyedArchiver& coder, const std::optional<bool>& value, std::string_view key);
void encodeDate(KeyedArchiver& coder, const Date& date, std::string_view key);
void encodeDate(KeyedArchiver& coder, const std::optional<Date>& date, std::string_view key);
void encodeInt64(KeyedArchiver& coder, std::int64_t value, std::string_view key);
void encodeInt64(KeyedArchiver& coder, const std::optional<std::int64_t>& value, std::string_view key);
// Above 2^63 - 1 the archive holds a 16-byte integer, as Apple's writer does.
void encodeUInt64(KeyedArchiver& coder, std::uint64_t value, std::string_view key);
void encodeUInt64(KeyedArchiver& coder, const std::optional<std::uint64_t>& value, std::string_view key);
// A 4-byte real.
void encodeFloat32(KeyedArchiver& coder, float value, std::string_view key);
void encodeFloat32(KeyedArchiver& coder, const std::optional<float>& value, std::string_view key);
// The number object itself, unchanged (no object: a null entry).
void encodeNumber(KeyedArchiver& coder, const Ref<Number>& number, std::string_view key);
// An array object of string objects, in list order.
void encodeTextList(KeyedArchiver& coder, const std::vector<String>& texts, std::string_view key);
void encodeTextList(KeyedArchiver& coder, const std::optional<std::vector<String>>& texts,
                    std::string_view key);

// A nested record, archived through its own encodeWithCoder (no object: a null entry).
template <std::derived_from<CommObject> R>
void encodeRecord(KeyedArchiver& coder, const Ref<R>& record, std::string_view key) {
    coder.encodeObject(Ref<platform::Object>(record), key);
}
// An array object of the records, in list order.
template <std::derived_from<CommObject> R>
void encodeRecordList(KeyedArchiver& coder, const std::vector<Ref<R>>& records, std::string_view key) {
    std::vector<Ref<platform::Object>> objects(records.begin(), records.end());
    coder.encodeObject(platform::makeRef<platform::Array>(std::move(objects)), key);
}
template <std::derived_from<CommObject> R>
void encodeRecordList(KeyedArchiver& coder, const std::optional<std::vector<Ref<R>>>& records,
                      std::string_view key) {
    if (records) {
        encodeRecordList(coder, *records, key);
    } else {
        coder.encodeObject(nullptr, key);
    }
}

// ---- Typed scheme: a class-restricted decode; std::nullopt / an empty Ref means "the key yields nothing"
// (missing, null entry, another class, a plain value, or a nested record whose decoding yields nothing). ----

[[nodiscard]] std::optional<String> decodeText(KeyedUnarchiver& coder, std::string_view key);
// Asks for NSNumber and converts with boolValue (zero is false, anything else true).
[[nodiscard]] std::optional<bool> decodeBoolean(KeyedUnarchiver& coder, std::string_view key);
[[nodiscard]] std::optional<Date> decodeDate(KeyedUnarchiver& coder, std::string_view key);
[[nodiscard]] Ref<Number> decodeNumber(KeyedUnarchiver& coder, std::string_view key);
template <std::derived_from<CommObject> R>
[[nodiscard]] Ref<R> decodeRecord(KeyedUnarchiver& coder, std::string_view key) {
    return coder.decodeObjectOfClass<R>(key);
}

// ---- Untyped scheme: the untyped object read, then the acceptance rule of the field's type; std::nullopt /
// an empty Ref when the key is missing, holds a null entry or holds an object that does not match. ----

// A string object.
[[nodiscard]] std::optional<String> readText(KeyedUnarchiver& coder, std::string_view key);
// A number object equal to 0 or 1 (a number made from a Boolean is one).
[[nodiscard]] std::optional<bool> readBoolean(KeyedUnarchiver& coder, std::string_view key);
// A date object.
[[nodiscard]] std::optional<Date> readDate(KeyedUnarchiver& coder, std::string_view key);
// A number object holding a whole number in -2^63 .. 2^63-1.
[[nodiscard]] std::optional<std::int64_t> readInt64(KeyedUnarchiver& coder, std::string_view key);
// A number object holding a whole number in 0 .. 2^64-1.
[[nodiscard]] std::optional<std::uint64_t> readUInt64(KeyedUnarchiver& coder, std::string_view key);
// A number object whose value a 32-bit float holds exactly.
[[nodiscard]] std::optional<float> readFloat32(KeyedUnarchiver& coder, std::string_view key);
// Any number object, unchanged (its kind kept).
[[nodiscard]] Ref<Number> readNumber(KeyedUnarchiver& coder, std::string_view key);
// An array object whose elements are all string objects (an empty array counts).
[[nodiscard]] std::optional<std::vector<String>> readTextList(KeyedUnarchiver& coder, std::string_view key);
// A record of class R.
template <std::derived_from<CommObject> R>
[[nodiscard]] Ref<R> readRecord(KeyedUnarchiver& coder, std::string_view key) {
    return platform::refCast<R>(coder.decodeObject(key));
}
// The records of an array object whose elements are all records of class R (an empty array counts).
template <std::derived_from<CommObject> R>
[[nodiscard]] std::optional<std::vector<Ref<R>>> recordsOf(const Ref<platform::Object>& object) {
    const auto array = platform::refCast<platform::Array>(object);
    if (!array) {
        return std::nullopt;
    }
    std::vector<Ref<R>> records;
    records.reserve(array->count());
    for (const auto& element : *array) {
        auto record = platform::refCast<R>(element);
        if (!record) {
            return std::nullopt;
        }
        records.push_back(std::move(record));
    }
    return records;
}
// An array object whose elements are all records of class R (an empty array counts).
template <std::derived_from<CommObject> R>
[[nodiscard]] std::optional<std::vector<Ref<R>>> readRecordList(KeyedUnarchiver& coder,
                                                                std::string_view key) {
    return recordsOf<R>(coder.decodeObject(key));
}

// ---- The untyped reads by position, for a record that lists its keys in a table (`archivedKeys`, see
// platform::KeyedFields): each accepts what the read of the same name by key accepts. ----

// The text, kept in `field`.
void readText(KeyedFields& fields, std::size_t position, std::optional<String>& field);
[[nodiscard]] std::optional<bool> readBoolean(KeyedFields& fields, std::size_t position);
[[nodiscard]] std::optional<std::int64_t> readInt64(KeyedFields& fields, std::size_t position);
[[nodiscard]] std::optional<std::uint64_t> readUInt64(KeyedFields& fields, std::size_t position);
[[nodiscard]] std::optional<float> readFloat32(KeyedFields& fields, std::size_t position);
[[nodiscard]] Ref<Number> readNumber(KeyedFields& fields, std::size_t position);
[[nodiscard]] std::optional<Date> readDate(KeyedFields& fields, std::size_t position);
[[nodiscard]] std::optional<std::vector<String>> readTextList(KeyedFields& fields, std::size_t position);
template <std::derived_from<CommObject> R>
[[nodiscard]] Ref<R> readRecord(KeyedFields& fields, std::size_t position) {
    return platform::refCast<R>(fields.decodeObject(position));
}
template <std::derived_from<CommObject> R>
[[nodiscard]] std::optional<std::vector<Ref<R>>> readRecordList(KeyedFields& fields, std::size_t position) {
    return recordsOf<R>(fields.decodeObject(position));
}

} // namespace agent
