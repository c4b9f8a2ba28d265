// helper-service-recorder: a reference helper service that prints every request it receives as a JSON line
// and answers the operations that reply with fixed values.
#include "fixed_replies.h"
#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/helper_service.h"
#include "invocation_json.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/runtime/log_quote.h"
#include "records/register_records.h"
#include "tools/common/program_information.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUsage =
    "usage: helper-service-recorder [--name NAME] [--base DIR | --user]\n"
    "       helper-service-recorder --help | --version\n"
    "Serves HelperProtocol, prints each request as a JSON line, answers with fixed replies.\n"
    "  --name NAME  serve NAME instead of the helper's own service name\n"
    "  --base DIR   keep the socket in DIR/run/xpc instead of /run/xpc (for tests)\n"
    "  --user       serve NAME as a per-user service, in $XDG_RUNTIME_DIR/xpc\n"
    "Exit status: 0 stopped on SIGTERM or SIGINT, 1 failed, 64 wrong command line.\n"
    "See helper-service-recorder(8).\n";

struct Options {
    std::string name = agent::HelperConstants::machServiceName();
    std::string base;
    bool user = false;
    bool help = false;
    bool version = false;
};

// One complete line per call on standard error, whichever thread calls.
void note(std::string_view text) {
    static std::mutex mutex;
    std::string line = "helper-service-recorder: " + std::string(text) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Returns what is wrong with the command line; empty when nothing is.
std::string parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--name" || option == "--base") {
            if (i + 1 >= argc) {
                return std::string(option) + " needs a value";
            }
            (option == "--name" ? options.name : options.base) = argv[++i];
        } else if (option == "--user") {
            options.user = true;
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else {
            return "unknown option " + platform::quoteForLog(option);
        }
    }
    // Both place the socket: one or the other.
    if (options.user && !options.base.empty()) {
        return "--user and --base both place the socket: give one";
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    tools::prepareStandardOutput();
    Options options;
    if (const std::string wrong = parseOptions(argc, argv, options); !wrong.empty()) {
        return tools::usageError("helper-service-recorder", wrong, kUsage);
    }
    if (options.help) {
        return tools::printHelp("helper-service-recorder", kUsage);
    }
    if (options.version) {
        return tools::printVersion("helper-service-recorder");
    }

    auto registry = std::make_shared<platform::ClassRegistry>();
    if (auto registered = platform::registerPlatformClasses(*registry); !registered) {
        note("cannot register the platform classes: " + registered.error().describe());
        return 1;
    }
    if (auto registered = agent::registerRecordClasses(*registry); !registered) {
        note("cannot register the record classes: " + registered.error().describe());
        return 1;
    }

    agent::HelperServiceOptions service;
    service.serviceName = options.name;
    service.privileged = !options.user;
    if (!options.base.empty()) {
        service.directories = platform::ipc::ServiceDirectories::underBase(options.base, "");
    }
    service.registry = registry;
    // Every line goes to standard error, which the test harnesses and the unit's journal stream read.
    service.log = [](platform::LogPriority /*priority*/, std::string_view text) { note(text); };

    std::mutex outputMutex;
    auto onInvocation = [&outputMutex](const platform::ipc::Invocation& invocation) {
        {
            // The line is written as it is made, so a large request is never held as text; the lock keeps
            // each line whole among the handler threads.
            std::lock_guard lock(outputMutex);
            recorder::writeInvocationJson(
                invocation.selector(), invocation.operation().arguments, invocation.arguments(),
                [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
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

    platform::Expected<agent::HelperServiceStop> stopped =
        agent::runHelperService(std::move(onInvocation), std::move(service));
    if (!stopped) {
        note("cannot serve " + options.name + ": " + stopped.error().describe());
        return 1;
    }
    note(std::string("stopped by ") + (stopped->signal == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}
