// HelperProtocol: the interface of the agent's privileged helper service, one overridable operation per entry
// of the operation list (helper_client/helper_operations.h).
#pragma once

#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/ipc/argument.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "records/auth_data.h"
#include "records/configuration_info.h"
#include "records/content_file_info.h"
#include "records/nv_message.h"
#include "records/support_info.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace agent {

// Operations are named after the first part of their selector and take one argument per further part, in
// the selector's order; the operations that answer take a reply callback last, called with the values the
// service answers with. A record is passed and answered as a reference to its own record class, so a record
// of another class does not compile; on the wire it travels under that class's archived name.
//
// Every operation returns at once. It fails, sending nothing and calling nothing, only for the caller's own
// mistakes: an empty object argument, a record of a subclass that archives under a name of its own, a URL
// relative to a base, an object an archive cannot hold. What goes wrong on the way to the service or back is
// reported to the error handler of the connection that made the proxy, on that connection's queue; the reply
// callback is then never called.
//
// A service implements this class and receives each record as its declared class: the dispatcher refuses,
// before calling anything, a request whose record is of another class.
class HelperProtocol : public platform::Object {
public:
    template <typename... Values> using Reply = std::function<void(Values...)>;

    [[nodiscard]] std::string_view className() const override { return "HelperProtocol"; }

    // One pure virtual per entry of helper_client/helper_operations.h, which lists each operation with its
    // selector, its kinds and its named parameters.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names)                                            \
    virtual platform::Expected<void> method parameters = 0;
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION
};

} // namespace agent
