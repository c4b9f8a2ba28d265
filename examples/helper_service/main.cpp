// task-printer-service [<service name>]: a helper service that prints the reference ID and size of every
// script task handed to it (what payload-helper sends) and refuses to act on anything else. Run it from a
// socket unit (Type=notify), or as root for the privileged path.
#include "helper_client/helper_service.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/runtime/log_quote.h"
#include "platform/values/string.h"

#include <csignal>
#include <iostream>
#include <string_view>
#include <utility>
#include <variant>

namespace {

constexpr std::string_view kExecuteTask =
    "executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:";

const platform::String* textArgument(const platform::ipc::Invocation& invocation, std::size_t index) {
    const auto* object = std::get_if<platform::Ref<platform::Object>>(&invocation.arguments().at(index));
    return object != nullptr ? dynamic_cast<const platform::String*>(object->get()) : nullptr;
}

void printTask(const platform::ipc::Invocation& invocation) {
    if (invocation.selector() != kExecuteTask) {
        std::cout << "not handled: " << platform::quoteForLog(invocation.selector()) << std::endl;
        return;
    }
    const platform::String* reference = textArgument(invocation, 0);
    const platform::String* script = textArgument(invocation, 1);
    if (reference == nullptr || script == nullptr) {
        return; // the listener checks kinds against the interface; nothing else can arrive here
    }
    // Both texts come from the client: the reference is quoted, the script only measured.
    std::cout << "task " << platform::quoteForLog(reference->utf8()) << ": " << script->utf8().size()
              << " bytes of script, from uid " << invocation.peer().uid << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    agent::HelperServiceOptions options;
    if (argc > 1) {
        options.serviceName = argv[1];
    }
    auto stopped = agent::runHelperService(printTask, std::move(options));
    if (!stopped) {
        std::cerr << "task-printer-service: " << stopped.error().describe() << std::endl;
        return 1;
    }
    std::cout << "stopped by " << (stopped->signal == SIGINT ? "SIGINT" : "SIGTERM") << std::endl;
    return 0;
}
