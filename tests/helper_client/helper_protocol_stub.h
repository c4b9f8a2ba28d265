// A HelperProtocol implementation whose every operation fails with "test.unimplemented" and calls nothing:
// tests derive from it and override the few operations they serve.
#pragma once

#include "helper_client/helper_protocol.h"

#include <string>
#include <string_view>
#include <tuple>

namespace agent::test {

class HelperProtocolStub : public HelperProtocol {
public:
#define PH_HELPER_OPERATION(name, method, row, parameters, names)                                            \
    platform::Expected<void> method parameters override {                                                    \
        return unserved(#method, std::tie names);                                                            \
    }
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION

private:
    template <typename... Parameters>
    static platform::Unexpected unserved(std::string_view operation,
                                         const std::tuple<Parameters...>& /*unused*/) {
        return platform::makeError("test.unimplemented",
                                   std::string(operation) + " is not served by this test");
    }
};

} // namespace agent::test
