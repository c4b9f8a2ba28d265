// A record's fields as (name, value) pairs in declaration order, for tools that show a decoded record.
#pragma once

#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/values/date.h"
#include "platform/values/number.h"
#include "platform/values/string.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace agent {

struct Field;

// One record: its archived class name and its fields in declaration order.
struct RecordFields {
    std::string_view className;
    std::vector<Field> fields;
};

// The value of one field, in the form it has in the record (not in the archive):
//   Absent         an optional value that holds nothing
//   String         a text
//   bool           a Boolean
//   std::int64_t   a signed 64-bit integer
//   std::uint64_t  an unsigned 64-bit integer
//   float          a 32-bit floating-point number
//   Ref<Number>    a number object, its kind kept (never empty: an absent one is Absent)
//   Date           a point in time
//   List           a list (of texts, of records, ...), in list order
//   RecordFields   a nested record, described in the same form
struct FieldValue {
    using Absent = std::monostate;
    using List = std::vector<FieldValue>;
    std::variant<Absent, platform::String, bool, std::int64_t, std::uint64_t, float,
                 platform::Ref<platform::Number>, platform::Date, List, RecordFields>
        value;
};

// One field. `secret` marks a value that no log line, error text or debugging output may show: a tool prints
// a marker in its place unless asked explicitly to show secrets.
struct Field {
    std::string_view name;
    FieldValue value;
    bool secret = false;
};

// Building blocks for a record's describeFields.
[[nodiscard]] inline FieldValue fieldValue(const platform::String& text) {
    return FieldValue{text};
}
[[nodiscard]] inline FieldValue fieldValue(bool value) {
    return FieldValue{value};
}
[[nodiscard]] inline FieldValue fieldValue(std::int64_t value) {
    return FieldValue{value};
}
[[nodiscard]] inline FieldValue fieldValue(std::uint64_t value) {
    return FieldValue{value};
}
[[nodiscard]] inline FieldValue fieldValue(float value) {
    return FieldValue{value};
}
[[nodiscard]] inline FieldValue fieldValue(const platform::Date& date) {
    return FieldValue{date};
}
// An empty Ref is Absent.
[[nodiscard]] inline FieldValue fieldValue(const platform::Ref<platform::Number>& number) {
    return number ? FieldValue{number} : FieldValue{};
}
// A list of any of the above, in order.
template <typename T> [[nodiscard]] FieldValue fieldValue(const std::vector<T>& values) {
    FieldValue::List list;
    list.reserve(values.size());
    for (const auto& value : values) {
        list.push_back(fieldValue(value));
    }
    return FieldValue{std::move(list)};
}
// A nested record through its own describeFields (found by argument-dependent lookup); an empty Ref is
// Absent.
template <typename R>
requires std::derived_from<R, platform::Object>
[[nodiscard]] FieldValue fieldValue(const platform::Ref<R>& record) {
    return record ? FieldValue{describeFields(*record)} : FieldValue{};
}

// Absent, or the value.
template <typename T> [[nodiscard]] FieldValue fieldValue(const std::optional<T>& value) {
    return value ? fieldValue(*value) : FieldValue{};
}

// The fields of any record class registered by registerRecordClasses, or std::nullopt when `object` is not
// such a record (a platform value, another class).
[[nodiscard]] std::optional<RecordFields> describeRecord(const platform::Object& object);

} // namespace agent
