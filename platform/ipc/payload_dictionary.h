// Reading a payload's top dictionary by key, the one way every frame payload of the connection layer is read.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/frame.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/plist_document.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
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

// A payload read from untrusted bytes as a property list whose top object is a dictionary, within the frame
// limit. Fails with "bplist.*", or with `shapeCode` when the top object is not a dictionary (`what` names the
// payload in the message).
[[nodiscard]] inline Expected<plist::Document> readDictionaryPayload(std::span<const std::byte> payload,
                                                                     const std::string& shapeCode,
                                                                     std::string_view what) {
    plist::ReaderLimits limits;
    limits.maxInputBytes = kMaxFramePayload;
    auto document = plist::readBinaryPlist(payload, limits);
    if (!document) {
        return Unexpected{document.error()};
    }
    if (document->kind(document->root()) != plist::Kind::Dictionary) {
        return makeError(shapeCode, std::string(what) + " is not a dictionary");
    }
    return document;
}

} // namespace platform::ipc
