// Request decoding for the listener: kind, caller rule, payload; exceptions contained.
#include "platform/ipc/request_decoder.h"

#include "platform/ipc/message_codec.h"
#include "platform/runtime/log_quote.h"

#include <exception>
#include <new>

namespace platform::ipc {
namespace {

Expected<DecodedRequest> decodeChecked(const Frame& frame, const RemoteInterface& interface,
                                       const ClassRegistry& registry, uid_t callerUid, uid_t serviceUid) {
    if (frame.header.kind == FrameKind::Reply) {
        return makeError("ipc.request.reply", "a reply frame: the service sends no requests");
    }
    const RemoteOperation* refused = nullptr;
    const RemoteOperation* found = nullptr;
    auto message = decodePayload(
        frame.payload,
        [&](std::string_view selector) -> const std::vector<ValueType>* {
            const RemoteOperation* operation = interface.operation(selector);
            if (operation != nullptr && !callerRuleAdmits(operation->callers, callerUid, serviceUid)) {
                refused = operation; // stops the decoding before the arguments
                return nullptr;
            }
            found = operation;
            return operation != nullptr ? &operation->arguments : nullptr;
        },
        registry);
    if (refused != nullptr) {
        return makeError("ipc.request.refused", refused->selector + " is open to " +
                                                    std::string(describeCallerRule(refused->callers)) +
                                                    ", not to uid " + std::to_string(callerUid));
    }
    if (!message) {
        return Unexpected{message.error()};
    }
    const FrameKind expected = found->oneWay ? FrameKind::OneWayRequest : FrameKind::RequestExpectingReply;
    if (frame.header.kind != expected) {
        return makeError("ipc.request.kind",
                         found->selector + (found->oneWay ? " is one-way but a reply was asked for"
                                                          : " answers but no reply was asked for"));
    }
    return DecodedRequest{.operation = found, .arguments = std::move(message->arguments)};
}

} // namespace

Expected<DecodedRequest> decodeRequest(const Frame& frame, const RemoteInterface& interface,
                                       const ClassRegistry& registry, uid_t callerUid,
                                       uid_t serviceUid) noexcept {
    try {
        return decodeChecked(frame, interface, registry, callerUid, serviceUid);
    } catch (const std::bad_alloc&) {
        return makeError("ipc.request.exception", "decoding ran out of memory");
    } catch (const std::exception& failure) {
        return makeError("ipc.request.exception", "decoding failed: " + quoteForLog(failure.what()));
    } catch (...) {
        return makeError("ipc.request.exception", "decoding failed");
    }
}

bool requestErrorEndsConnection(const Error& error) {
    return error.code.starts_with("bplist.") || error.code == "ipc.payload.shape";
}

} // namespace platform::ipc
