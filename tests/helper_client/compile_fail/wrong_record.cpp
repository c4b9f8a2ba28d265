// A caller of HelperProtocol: with WRONG_ARGUMENT it passes a record of another class than the operation
// declares, with WRONG_REPLY its reply callback takes another record class than the operation answers with;
// either must fail to compile. Without them it passes the declared classes and must compile.
#include "helper_client/helper_protocol.h"

using namespace platform::literals;

void callService(agent::HelperProtocol& service) {
#ifdef WRONG_ARGUMENT
    auto message = platform::makeRef<agent::AuthData>("user"_str, "secret"_str);
#else
    auto message = platform::makeRef<agent::NVMessage>("hello"_str, platform::Date(0), true, false);
#endif
    static_cast<void>(service.markMessageAsReadWithMsg(message, [](bool) {}));

#ifdef WRONG_REPLY
    using Answer = agent::ConfigurationInfo;
#else
    using Answer = agent::SupportInfo;
#endif
    static_cast<void>(service.getSupportInfoWithReply([](const platform::Ref<Answer>&) {}));
}
