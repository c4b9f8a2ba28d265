// The JSON line the recorder prints for each request it receives.
#pragma once

#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"

#include <span>
#include <string>
#include <string_view>

namespace recorder {

// {"selector": "...", "arguments": [...]}, one element per argument, as its declared kind says:
//   string                 -> JSON string
//   boolean                -> true / false
//   int32, int64           -> JSON number
//   number                 -> true / false for a Boolean number, else a JSON number (reals with a fraction or
//                             an exponent, so they stay distinguishable from integers)
//   URL                    -> JSON string: the URL's text
//   data, image            -> {"base64": "..."}
//   size                   -> {"width": w, "height": h}
//   array, dictionary,
//   record                 -> {"archive": ...}: the keyed archive of the object in the archive tool's JSON
//                             form (docs/archive-tool.md), secrets redacted
// No line feed at the end. Never fails: a value that does not match its kind is shown as
// {"unexpected": "<kind>"}.
[[nodiscard]] std::string invocationJson(std::string_view selector,
                                         std::span<const platform::ipc::ValueType> types,
                                         std::span<const platform::ipc::Argument> arguments);

// A keyed archive shown generically, object by object from the root: an object as {"$class": name,
// "$classes": [chain], key: value, ...} with its keys as archived; a reference to "$null" as null; inline
// strings, numbers, Booleans as JSON values, data as {"base64": ...}, dates as {"$date": seconds since 2001};
// plain arrays and dictionaries inside an object (NS.objects, NS.keys) as JSON arrays and objects. An object
// referenced twice is shown twice. Bytes that are not a readable archive give {"unreadable": "<error>"}.
[[nodiscard]] std::string archiveJson(std::span<const std::byte> archive);

} // namespace recorder
