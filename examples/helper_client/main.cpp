// support-info-client [--user] [<service name>]: asks the helper service (by default the system-wide one
// under the helper's own name) for its support details and prints them, one field a line. Exits 1 when the
// service cannot be reached or does not answer within ten seconds.
#include "helper_client/helper_client.h"

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace {

// The reply or the connection's error, whichever comes first.
using Outcome = std::variant<platform::Ref<agent::SupportInfo>, std::string>;

void printField(std::string_view name, const std::optional<platform::String>& value) {
    std::cout << name << ": " << (value ? value->utf8() : "(none)") << '\n';
}

} // namespace

int main(int argc, char** argv) {
    agent::HelperClientOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--user") {
            options.privileged = false;
        } else {
            options.serviceName = word;
        }
    }
    // Both callbacks run on the connection's queue; only the first outcome counts.
    auto outcome = std::make_shared<std::promise<Outcome>>();
    auto settled = std::make_shared<std::once_flag>();
    options.errorHandler = [outcome, settled](const platform::ipc::XpcError& error) {
        std::call_once(*settled, [&] { outcome->set_value(error.debugDescription()); });
    };
    auto client = agent::connectToHelperService(std::move(options));
    if (!client) {
        std::cerr << "support-info-client: " << client.error().describe() << '\n';
        return 1;
    }
    auto asked = (*client)->service().getSupportInfoWithReply(
        [outcome, settled](platform::Ref<agent::SupportInfo> info) {
            std::call_once(*settled, [&] { outcome->set_value(std::move(info)); });
        });
    if (!asked) {
        std::cerr << "support-info-client: " << asked.error().describe() << '\n';
        return 1;
    }
    std::future<Outcome> answer = outcome->get_future();
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::cerr << "support-info-client: no answer within ten seconds\n";
        return 1;
    }
    Outcome result = answer.get();
    if (const auto* error = std::get_if<std::string>(&result)) {
        std::cerr << "support-info-client: " << *error << '\n';
        return 1;
    }
    const agent::SupportInfo& info = *std::get<platform::Ref<agent::SupportInfo>>(result);
    printField("company", info.company());
    printField("phone", info.phone());
    printField("email", info.email());
    return 0;
}
