// Dispatch of a generic request (operation + decoded arguments) to a HelperProtocol implementation: what a
// service built on HelperProtocol does with each request its listener hands it.
#include "helper_client/helper_protocol_dispatcher.h"

#include "helper_client/reply_values.h"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace agent {

using platform::Expected;
using platform::Ref;
using platform::ipc::Argument;
using reply_values::convertInto;

namespace {

platform::Unexpected badArgument(const platform::ipc::RemoteOperation& row, std::size_t index) {
    return platform::makeError("helper.dispatch.argument",
                               "argument " + std::to_string(index) + " of " + row.selector + " is not a " +
                                   platform::ipc::describeValueType(row.arguments[index]));
}

// How a request supplies one parameter of a HelperProtocol method: converted from the request's argument, or,
// for the reply callback (always the last parameter), a callback that hands its values on, as generic
// arguments, to the caller's reply.
template <typename Parameter> struct ParameterSource {
    static bool fill(Parameter& parameter, std::vector<Argument>& arguments, std::size_t index,
                     GenericReply& /*reply*/) {
        return convertInto(parameter, arguments[index]);
    }
};
template <typename... Values> struct ParameterSource<HelperProtocol::Reply<Values...>> {
    static bool fill(HelperProtocol::Reply<Values...>& parameter, std::vector<Argument>& /*arguments*/,
                     std::size_t /*index*/, GenericReply& reply) {
        parameter = [reply = std::move(reply)](Values... values) {
            std::vector<Argument> generic;
            (generic.push_back(reply_values::toArgument<Values>(std::move(values))), ...);
            reply(std::move(generic));
        };
        return true;
    }
};

// Calls `method` with every parameter filled in order; the first argument that does not convert stops the
// call and is reported.
template <typename... Parameters>
Expected<void> invoke(HelperProtocol& target, Expected<void> (HelperProtocol::*method)(Parameters...),
                      const platform::ipc::RemoteOperation& row, std::vector<Argument>& arguments,
                      GenericReply& reply) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Expected<void> {
        std::tuple<std::decay_t<Parameters>...> values{};
        std::size_t failed = sizeof...(Parameters);
        const bool filled =
            ((ParameterSource<std::decay_t<Parameters>>::fill(std::get<I>(values), arguments, I, reply) ||
              (failed = I, false)) &&
             ...);
        if (!filled) {
            return badArgument(row, failed);
        }
        return (target.*method)(std::move(std::get<I>(values))...);
    }
    (std::index_sequence_for<Parameters...>{});
}

// The call of one operation's method, and one per operation in the order of the list, so that an operation's
// value finds its method by index.
using Call = Expected<void> (*)(HelperProtocol& target, const platform::ipc::RemoteOperation& row,
                                std::vector<Argument>& arguments, GenericReply reply);

template <auto method>
Expected<void> call(HelperProtocol& target, const platform::ipc::RemoteOperation& row,
                    std::vector<Argument>& arguments, GenericReply reply) {
    return invoke(target, method, row, arguments, reply);
}

constexpr std::array<Call, kHelperOperationCount> kCalls{
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names) &call<&HelperProtocol::method>,
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION
};

} // namespace

Expected<void> dispatchToHelperProtocol(HelperProtocol& target, HelperOperation operation,
                                        std::vector<Argument> arguments, GenericReply reply) {
    if (static_cast<std::size_t>(operation) >= kHelperOperationCount) {
        return platform::makeError("helper.dispatch.operation", "no such operation");
    }
    const platform::ipc::RemoteOperation& row = helperOperation(operation);
    if (arguments.size() != row.arguments.size()) {
        return platform::makeError("helper.dispatch.count",
                                   row.selector + " takes " + std::to_string(row.arguments.size()) +
                                       " arguments, got " + std::to_string(arguments.size()));
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!platform::ipc::checkArgument(row.arguments[i], arguments[i])) {
            return badArgument(row, i);
        }
    }
    return kCalls.at(static_cast<std::size_t>(operation))(target, row, arguments, std::move(reply));
}

} // namespace agent
