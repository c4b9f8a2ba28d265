// Error frames: the code names and the payload's encoding and checked decoding.
#include "platform/ipc/error_frame.h"

#include "platform/ipc/frame.h"
#include "platform/ipc/payload_dictionary.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"

#include <algorithm>
#include <array>
#include <limits>

namespace platform::ipc {
namespace {

constexpr std::string_view kCodeKey = "code";
constexpr std::string_view kReasonKey = "reason";

// The longest prefix of `text` within `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return text.substr(0, end);
}

} // namespace

std::string serviceErrorName(ServiceErrorCode code) {
    switch (code) {
    case ServiceErrorCode::UnknownOperation:
        return "unknown-operation";
    case ServiceErrorCode::ArgumentsDoNotFit:
        return "arguments-do-not-fit";
    case ServiceErrorCode::ArgumentsDoNotDecode:
        return "arguments-do-not-decode";
    case ServiceErrorCode::CallerNotAllowed:
        return "caller-not-allowed";
    case ServiceErrorCode::ServiceStopping:
        return "service-stopping";
    case ServiceErrorCode::ServiceOverloaded:
        return "service-overloaded";
    }
    return "code " + std::to_string(static_cast<unsigned>(code));
}

std::vector<std::byte> encodeErrorPayload(const ErrorFrame& error) {
    plist::DocumentBuilder builder;
    const std::array<plist::ObjectIndex, 2> keys{builder.addString(kCodeKey), builder.addString(kReasonKey)};
    // A reason that is not UTF-8 (it may quote a peer's bytes) would make the builder fail: it is replaced.
    const std::string_view reason = cutAtCharacter(error.reason, kMaxErrorReasonBytes);
    const std::array<plist::ObjectIndex, 2> values{builder.addInteger(static_cast<std::int64_t>(error.code)),
                                                   builder.addString(reason)};
    builder.setRoot(builder.addDictionary(keys, values));
    auto document = builder.finish();
    if (!document) {
        plist::DocumentBuilder plain;
        const std::array<plist::ObjectIndex, 2> plainKeys{plain.addString(kCodeKey),
                                                          plain.addString(kReasonKey)};
        const std::array<plist::ObjectIndex, 2> plainValues{
            plain.addInteger(static_cast<std::int64_t>(error.code)), plain.addString("(reason not UTF-8)")};
        plain.setRoot(plain.addDictionary(plainKeys, plainValues));
        document = plain.finish();
    }
    return plist::writeBinaryPlist(*document);
}

Expected<ErrorFrame> decodeErrorPayload(std::span<const std::byte> payload) {
    auto document = readDictionaryPayload(payload, "ipc.error-frame.shape", "the error frame's payload");
    if (!document) {
        return Unexpected{document.error()};
    }
    const plist::Document& doc = *document;
    const auto codeAt = dictionaryValue(doc, doc.root(), kCodeKey);
    const auto reasonAt = dictionaryValue(doc, doc.root(), kReasonKey);
    if (!codeAt || doc.kind(*codeAt) != plist::Kind::Integer) {
        return makeError("ipc.error-frame.shape", "the error frame has no integer \"code\"");
    }
    const plist::Integer code = doc.integer(*codeAt);
    if (code.isNegative || code.bits == 0 || code.bits > std::numeric_limits<std::uint16_t>::max()) {
        return makeError("ipc.error-frame.shape", "the error frame's code is outside 1...65535");
    }
    if (!reasonAt || doc.kind(*reasonAt) != plist::Kind::String) {
        return makeError("ipc.error-frame.shape", "the error frame has no \"reason\" string");
    }
    const std::string_view reason = doc.string(*reasonAt);
    if (reason.size() > kMaxErrorReasonBytes) {
        return makeError("ipc.error-frame.reason", "a reason of " + std::to_string(reason.size()) +
                                                       " bytes exceeds the limit of " +
                                                       std::to_string(kMaxErrorReasonBytes));
    }
    return ErrorFrame{.code = static_cast<ServiceErrorCode>(code.bits), .reason = std::string(reason)};
}

} // namespace platform::ipc
