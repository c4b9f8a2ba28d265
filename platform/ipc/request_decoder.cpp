// Request decoding for the listener: kind, caller rule, payload; exceptions contained; every refusal typed.
#include "platform/ipc/request_decoder.h"

#include "platform/ipc/message_codec.h"
#include "platform/runtime/log_quote.h"

#include <exception>
#include <new>

namespace platform::ipc {
namespace {

RequestFault requestFaultOf(PayloadFault fault) {
    switch (fault) {
    case PayloadFault::NotAPropertyList:
    case PayloadFault::Shape:
        return RequestFault::Unreadable;
    case PayloadFault::UnknownSelector:
        return RequestFault::UnknownOperation;
    case PayloadFault::Count:
    case PayloadFault::Kind:
        return RequestFault::ArgumentsDoNotFit;
    case PayloadFault::Archive:
        return RequestFault::ArgumentsDoNotDecode;
    }
    return RequestFault::Unreadable;
}

Expected<DecodedRequest> decodeChecked(const Frame& frame, const RemoteInterface& interface,
                                       const ClassRegistry& registry, const CallerFacts& caller,
                                       uid_t serviceUid, RequestSeen& seen, RequestRefusal& refusal) {
    if (isAnswerKind(frame.header.kind)) {
        refusal.fault = RequestFault::NotARequest;
        return makeError("ipc.request.reply", "a reply frame: the service sends no requests");
    }
    const RemoteOperation* refused = nullptr;
    const RemoteOperation* found = nullptr;
    PayloadRefusal payloadRefusal;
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
        registry, {}, &payloadRefusal);
    refusal.senderProtocol = message ? message->senderProtocol : payloadRefusal.senderProtocol;
    if (refused != nullptr) {
        refusal.fault = RequestFault::CallerNotAllowed;
        return makeError("ipc.request.refused", refused->selector + " is open to " + seen.rule +
                                                    ", not to uid " + std::to_string(caller.credentials.uid));
    }
    if (!message) {
        refusal.fault = requestFaultOf(payloadRefusal.fault);
        return Unexpected{message.error()};
    }
    const FrameKind expected = found->oneWay ? FrameKind::OneWayRequest : FrameKind::RequestExpectingReply;
    if (frame.header.kind != expected) {
        refusal.fault = RequestFault::ArgumentsDoNotFit;
        return makeError("ipc.request.kind",
                         found->selector + (found->oneWay ? " is one-way but a reply was asked for"
                                                          : " answers but no reply was asked for"));
    }
    return DecodedRequest{.operation = found,
                          .arguments = std::move(message->arguments),
                          .senderProtocol = message->senderProtocol};
}

} // namespace

Expected<DecodedRequest> decodeRequest(const Frame& frame, const RemoteInterface& interface,
                                       const ClassRegistry& registry, const CallerFacts& caller,
                                       uid_t serviceUid, RequestSeen& seen,
                                       RequestRefusal* refusal) noexcept {
    RequestRefusal unused;
    RequestRefusal& told = refusal != nullptr ? *refusal : unused;
    told = RequestRefusal{};
    try {
        return decodeChecked(frame, interface, registry, caller, serviceUid, seen, told);
    } catch (const std::bad_alloc&) {
        told.fault = RequestFault::ArgumentsDoNotDecode;
        return makeError("ipc.request.exception", "decoding ran out of memory");
    } catch (const std::exception& failure) {
        told.fault = RequestFault::ArgumentsDoNotDecode;
        return makeError("ipc.request.exception", "decoding failed: " + quoteForLog(failure.what()));
    } catch (...) {
        told.fault = RequestFault::ArgumentsDoNotDecode;
        return makeError("ipc.request.exception", "decoding failed");
    }
}

bool requestFaultEndsConnection(RequestFault fault) {
    return fault == RequestFault::Unreadable;
}

std::optional<ServiceErrorCode> serviceErrorFor(RequestFault fault) {
    switch (fault) {
    case RequestFault::Unreadable:
    case RequestFault::NotARequest:
        return std::nullopt;
    case RequestFault::UnknownOperation:
        return ServiceErrorCode::UnknownOperation;
    case RequestFault::ArgumentsDoNotFit:
        return ServiceErrorCode::ArgumentsDoNotFit;
    case RequestFault::ArgumentsDoNotDecode:
        return ServiceErrorCode::ArgumentsDoNotDecode;
    case RequestFault::CallerNotAllowed:
        return ServiceErrorCode::CallerNotAllowed;
    }
    return std::nullopt;
}

} // namespace platform::ipc
