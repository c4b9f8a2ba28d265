// The error a connection gives a proxy's error handler when a request cannot be delivered.
#pragma once

#include "platform/ipc/error_frame.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::ipc {

// The codes of NSCocoaErrorDomain's connection errors.
enum class XpcErrorCode : int {
    ConnectionInterrupted = 4097, // the service went away; the next request connects again
    ConnectionInvalid = 4099,     // the connection cannot be used: refused name, no service, wrong peer
    ReplyInvalid = 4101,          // the service's reply did not fit what the operation declares
    // This platform's own, beside those: the request reached the service and will not be answered.
    RequestRefused = 4110, // the service answered with an error frame (serviceError() says why)
    ReplyTimedOut = 4111,  // no answer by the proxy's deadline; a reply that comes later is dropped
};

// What a proxy's error handler receives. The localized description is the platform's one sentence for every
// connection error; what actually went wrong is in the debug description.
class XpcError {
public:
    XpcError(XpcErrorCode code, std::string debugDescription)
        : m_code(code), m_debugDescription(std::move(debugDescription)) {}
    // RequestRefused, with the service's code.
    XpcError(ServiceErrorCode serviceError, std::string debugDescription)
        : m_code(XpcErrorCode::RequestRefused), m_serviceError(serviceError),
          m_debugDescription(std::move(debugDescription)) {}

    [[nodiscard]] XpcErrorCode code() const { return m_code; }
    // The error frame's code, for RequestRefused; nothing otherwise.
    [[nodiscard]] std::optional<ServiceErrorCode> serviceError() const { return m_serviceError; }
    [[nodiscard]] static std::string_view domain() { return "NSCocoaErrorDomain"; }
    // "Couldn’t communicate with a helper application." (with U+2019), whatever the code.
    [[nodiscard]] static std::string_view localizedDescription() {
        return "Couldn\u2019t communicate with a helper application.";
    }
    // The specific cause, e.g. the socket path and the system's error text; for a request that reached the
    // service (RequestRefused, ReplyTimedOut, ReplyInvalid) it starts with the operation's selector.
    [[nodiscard]] const std::string& debugDescription() const { return m_debugDescription; }

private:
    XpcErrorCode m_code;
    std::optional<ServiceErrorCode> m_serviceError;
    std::string m_debugDescription;
};

} // namespace platform::ipc
