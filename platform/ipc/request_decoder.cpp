// Request decoding for the listener: kind, caller rule, payload; exceptions contained.
#include "platform/ipc/request_decoder.h"

#include "platform/ipc/message_codec.h"
#include "platform/runtime/log_quote.h"

#include <exception>
#include <new>

namespace platform::ipc {
namespace {

Expected<DecodedRequest> decodeChecked(const Frame& frame, const RemoteInterface& interface,
                                       const ClassRegistry& registry, const CallerFacts& caller,
                                       uid_t serviceUid, RequestSeen& seen) {
    if (frame.header.kind == FrameKind::Reply) {
        return makeError("ipc.request.reply", "a reply frame: the service sends no requests");
    }
    const RemoteOperation* refused = nullptr;
    const RemoteOperation* found = nullptr;
    auto message = decodePayload(
        frame.payload,
        [&](std::string_view selector) -> const std::vector<ValueType>* {
            seen.selector = std::string(selector.substr(0, kMaxSeenSelector));
            const RemoteOperation* operation = interface.operation(selector);
            if (operation == nullptr) {
                return nullptr;
            }
            CallerRequirement::Decision decision = operation->callers.decide(caller, serviceUid);
            seen.rule = std::move(decision.rule);
            if (!decision.admitted) {
                refused = operation; // stops the decoding before the arguments
                return nullptr;
            }
            found = operation;
            return &operation->arguments;
        },
        registry);
    if (refused != nullptr) {
        return makeError("ipc.request.refused", refused->selector + " is open to " + seen.rule +
                                                    ", not to uid " + std::to_string(caller.credentials.uid));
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
                                       const ClassRegistry& registry, const CallerFacts& caller,
                                       uid_t serviceUid, RequestSeen& seen) noexcept {
    try {
        return decodeChecked(frame, interface, registry, caller, serviceUid, seen);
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
