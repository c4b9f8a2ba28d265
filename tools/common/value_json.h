// The JSON forms of the values a helper-service operation takes and answers with, read and written by
// helper-call (docs/helper-call.md lists them).
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"
#include "tools/common/archive_dump.h"
#include "tools/common/json_value.h"
#include "tools/common/json_writer.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tools::json {

// The error codes of argumentsFromJson.
inline constexpr std::string_view argumentCountCode = "call.argument.count";
inline constexpr std::string_view argumentKindCode = "call.argument.kind";

// The values of one request to `operation`, read from their JSON forms in the order of the selector's parts:
//   string, URL          a JSON string (a URL's absolute text)
//   boolean              true / false
//   int32, int64         a JSON integer within the kind's range
//   number               true / false, a JSON integer (-2^63 to 2^64-1), a JSON real (a double), or
//                        {"double": X} / {"float32": X}, where X may also be "inf", "-inf" or "nan"
//   data, image          {"data": "..."}: the bytes in canonical base64, as in an archive's form
//   size                 {"width": W, "height": H}, numbers or "inf", "-inf", "nan"
//   array, dictionary,   {"archive": DOCUMENT} or DOCUMENT alone: the keyed archive in the archive tool's
//   record               JSON form ({"top": {"root": ...}}), whose root must be of the declared class
// The values then pass the very decoding a service applies to a request (secure decoding through `registry`
// for the archived kinds), so what is accepted here is what a conforming service accepts. Fails with
// argumentCountCode (not one value per declared argument) or argumentKindCode (a value that does not fit
// its kind, naming the argument's position and what its kind takes).
[[nodiscard]] platform::Expected<std::vector<platform::ipc::Argument>>
argumentsFromJson(const platform::ipc::RemoteOperation& operation, std::span<const json::JsonValue> values,
                  const platform::ClassRegistry& registry);

// Writes `value` in the form argumentsFromJson reads for `type`. A double is written as a JSON real when it
// is finite (always with a fraction or an exponent) and as {"double": "inf"} and the like otherwise; a 32-bit
// float always as {"float32": X}. Archived kinds show their archive as {"archive": DOCUMENT}; `options`
// decide whether secrets are shown. Fails only when the object cannot be archived or the writer reaches its
// limits.
[[nodiscard]] platform::Expected<void> writeValueJson(const platform::ipc::ValueType& type,
                                                      const platform::ipc::Argument& value,
                                                      json::JsonWriter& out,
                                                      const json::DumpOptions& options = {});

// One value ready to be written in writeValueJson's form, as often as a caller needs (measured, then
// written) at the cost of one: an object of an archived kind is archived once, when the value is made. Refers
// to `type` and `value`, which must outlive it.
class ValueJson {
public:
    // Fails only when the object cannot be archived.
    [[nodiscard]] static platform::Expected<ValueJson> of(const platform::ipc::ValueType& type,
                                                          const platform::ipc::Argument& value);
    // Fails as writeValueJson.
    [[nodiscard]] platform::Expected<void> write(JsonWriter& out, const DumpOptions& options = {}) const;

private:
    ValueJson(const platform::ipc::ValueType& type, const platform::ipc::Argument& value)
        : m_type(&type), m_value(&value) {}

    const platform::ipc::ValueType* m_type;
    const platform::ipc::Argument* m_value;
    std::vector<std::byte> m_archive; // the archived kinds only
};

} // namespace tools::json
