// HelperProtocolProxy: each operation of the list is a send of its row, its C++ values converted to
// arguments.
#include "helper_client/helper_protocol_proxy.h"

#include "helper_client/reply_values.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

namespace agent {

using platform::Expected;
using platform::Ref;
using platform::ipc::Argument;

HelperProtocolProxy::HelperProtocolProxy(Ref<platform::ipc::RemoteProxy> proxy) : m_proxy(std::move(proxy)) {}

template <HelperOperation operation, typename... Parameters>
Expected<void> HelperProtocolProxy::send(Parameters&... parameters) {
    const platform::ipc::RemoteOperation& row = helperOperation(operation);
    if constexpr (!reply_values::lastIsReply<Parameters...>()) {
        const std::array<Argument, sizeof...(Parameters)> arguments{
            reply_values::toArgument(std::move(parameters))...};
        return m_proxy->send(row, arguments);
    } else {
        auto all = std::forward_as_tuple(parameters...);
        constexpr std::size_t argumentCount = sizeof...(Parameters) - 1;
        auto& reply = std::get<argumentCount>(all);
        const std::array<Argument, argumentCount> arguments =
            [&all]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<Argument, argumentCount>{
                reply_values::toArgument(std::move(std::get<I>(all)))...};
        }
        (std::make_index_sequence<argumentCount>{});
        platform::ipc::ReplyHandler handler = [reply = std::move(reply)](std::vector<Argument> values) {
            static_cast<void>(reply_values::callWithValues(reply, std::move(values)));
        };
        return m_proxy->sendWithReply(row, arguments, std::move(handler));
    }
}

// `names` is the parenthesised list of the method's parameters, the call's own parentheses.
// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names)                                            \
    Expected<void> HelperProtocolProxy::method parameters {                                                  \
        return send<HelperOperation::name> names;                                                            \
    }
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION

} // namespace agent
