// Reading a payload's top dictionary by key, the one way every frame payload of the connection layer is read.
#pragma once

#include "platform/plist/plist_document.h"

#include <optional>
#include <string_view>

namespace platform::ipc {

// The value under the string key `key` in `dictionary` (which must be a dictionary), or nothing. Keys that
// are not strings are passed over; of equal keys (a peer may write them) the last one counts.
[[nodiscard]] inline std::optional<plist::ObjectIndex>
dictionaryValue(const plist::Document& doc, plist::ObjectIndex dictionary, std::string_view key) {
    std::optional<plist::ObjectIndex> found;
    const auto keys = doc.dictionaryKeys(dictionary);
    const auto values = doc.dictionaryValues(dictionary);
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        if (doc.kind(keys[i]) == plist::Kind::String && doc.string(keys[i]) == key) {
            found = values[i];
        }
    }
    return found;
}

} // namespace platform::ipc
