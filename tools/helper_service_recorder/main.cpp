// helper-service-recorder: a reference helper service that prints every request it receives as a JSON line
// and answers the operations that reply with fixed values.
#include "fixed_replies.h"
#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol_table.h"
#include "invocation_json.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/runtime/log_quote.h"
#include "records/register_records.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view kUsage =
    "usage: helper-service-recorder [--name NAME] [--base DIR]\n"
    "  --name NAME  serve NAME instead of the helper's own service name\n"
    "  --base DIR   keep the socket in DIR/run/xpc instead of /run/xpc (for tests)\n";

struct Options {
    std::string name = agent::HelperConstants::machServiceName();
    std::string base;
};

// One complete line per call on standard error, whichever thread calls.
void note(std::string_view text) {
    static std::mutex mutex;
    std::string line = "helper-service-recorder: " + std::string(text) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if ((option == "--name" || option == "--base") && i + 1 < argc) {
            (option == "--name" ? options.name : options.base) = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
        return 2;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and only sigwait below sees
    // them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto registry = std::make_shared<platform::ClassRegistry>();
    if (auto registered = platform::registerPlatformClasses(*registry); !registered) {
        note("cannot register the platform classes: " + registered.error().describe());
        return 1;
    }
    if (auto registered = agent::registerRecordClasses(*registry); !registered) {
        note("cannot register the record classes: " + registered.error().describe());
        return 1;
    }

    std::mutex outputMutex;
    platform::ipc::ListenerSetup setup;
    setup.serviceName = options.name;
    setup.privileged = true;
    if (!options.base.empty()) {
        setup.directories = platform::ipc::ServiceDirectories::underBase(options.base, "");
    }
    setup.interface = agent::helperProtocolInterface();
    setup.registry = registry;
    setup.log = note;
    setup.onInvocation = [&outputMutex](const platform::ipc::Invocation& invocation) {
        std::string line = recorder::invocationJson(invocation.selector(), invocation.operation().arguments,
                                                    invocation.arguments());
        line += '\n';
        {
            std::lock_guard lock(outputMutex);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        if (!invocation.expectsReply()) {
            return;
        }
        platform::Expected<std::vector<platform::ipc::Argument>> values =
            recorder::fixedReply(invocation.operation());
        if (!values) {
            note("no reply to " + platform::quoteForLog(invocation.selector()) + ": " +
                 values.error().describe());
            return;
        }
        if (auto replied = invocation.reply(*values); !replied) {
            note("reply to " + platform::quoteForLog(invocation.selector()) +
                 " failed: " + replied.error().describe());
        }
    };

    platform::Expected<std::unique_ptr<platform::ipc::XpcListener>> listener =
        platform::ipc::XpcListener::create(std::move(setup));
    if (!listener) {
        note("cannot serve " + options.name + ": " + listener.error().describe());
        return 1;
    }
    note("listening on " + (*listener)->socketPath());

    int received = 0;
    sigwait(&stopSignals, &received);
    // Destroying the listener stops its thread, disconnects every client and removes the socket file.
    listener->reset();
    note(std::string("stopped by ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}
