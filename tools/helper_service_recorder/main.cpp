// helper-service-recorder: a reference helper service that prints every request it receives as a JSON line
// and answers the operations that reply with fixed values.
#include "fixed_replies.h"
#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/helper_service.h"
#include "invocation_json.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/caller_rule_text.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/runtime/log_quote.h"
#include "records/register_records.h"
#include "tools/common/input_file.h"
#include "tools/common/program_information.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kUsage =
    "usage: helper-service-recorder [--name NAME] [--base DIR | --user] [--allow OPERATION=RULE]...\n"
    "                               [--rules FILE] [--journal-socket PATH]\n"
    "       helper-service-recorder --help | --version\n"
    "Serves HelperProtocol, prints each request as a JSON line, answers with fixed replies.\n"
    "  --name NAME            serve NAME instead of the helper's own service name\n"
    "  --base DIR             keep the socket in DIR/run/xpc instead of /run/xpc (for tests)\n"
    "  --user                 serve NAME as a per-user service, in $XDG_RUNTIME_DIR/xpc\n"
    "  --allow OPERATION=RULE let the callers RULE admits call OPERATION (a selector), e.g.\n"
    "                         --allow isEnrolledWithReply:=group:agent-clients\n"
    "  --rules FILE           the same, one OPERATION = RULE per line ('#' starts a comment)\n"
    "  --journal-socket PATH  send the audit entries to PATH instead of the journal's socket (for tests)\n";

struct Options {
    std::string name = agent::HelperConstants::machServiceName();
    std::string base;
    std::vector<std::string> allow;
    std::string rulesFile;
    std::string journalSocket;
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

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if ((option == "--name" || option == "--base") && i + 1 < argc) {
            (option == "--name" ? options.name : options.base) = argv[++i];
        } else if (option == "--allow" && i + 1 < argc) {
            options.allow.emplace_back(argv[++i]);
        } else if ((option == "--rules" || option == "--journal-socket") && i + 1 < argc) {
            (option == "--rules" ? options.rulesFile : options.journalSocket) = argv[++i];
        } else if (option == "--user") {
            options.user = true;
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else {
            return false;
        }
    }
    // Both place the socket: one or the other.
    return !(options.user && !options.base.empty());
}

// The rules of --rules, then those of --allow; a selector given twice is an error wherever it came from.
platform::Expected<std::vector<platform::ipc::CallerRuleAssignment>> callerRules(const Options& options) {
    const platform::ipc::GroupLookup groups = platform::ipc::systemGroupLookup();
    std::vector<platform::ipc::CallerRuleAssignment> rules;
    if (!options.rulesFile.empty()) {
        // One byte past the limit, so that the parser reports a file over it as such.
        auto bytes =
            archive_tool::readInput(options.rulesFile, platform::ipc::CallerRuleLimits{}.maxFileBytes + 1);
        if (!bytes) {
            return platform::Unexpected{bytes.error()};
        }
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto fromFile = platform::ipc::parseCallerRuleFile(text, groups);
        if (!fromFile) {
            return platform::makeError(fromFile.error().code,
                                       options.rulesFile + ": " + fromFile.error().message);
        }
        rules = std::move(*fromFile);
    }
    for (const std::string& assignment : options.allow) {
        auto parsed = platform::ipc::parseCallerRuleAssignment(assignment, groups);
        if (!parsed) {
            return platform::makeError(parsed.error().code, "--allow " + platform::quoteForLog(assignment) +
                                                                ": " + parsed.error().message);
        }
        if (std::ranges::any_of(rules, [&](const auto& rule) { return rule.selector == parsed->selector; })) {
            return platform::makeError("ipc.rule.duplicate", parsed->selector + " has a rule already");
        }
        rules.push_back(std::move(*parsed));
    }
    return rules;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
        return 2;
    }
    if (options.help) {
        return tools::printHelp(kUsage);
    }
    if (options.version) {
        return tools::printVersion("helper-service-recorder");
    }

    auto rules = callerRules(options);
    if (rules) {
        // A selector the protocol lacks is the operator's mistake too, told before anything is served.
        if (auto applied = agent::helperProtocolInterface()->withCallerRules(*rules); !applied) {
            rules = platform::Unexpected{applied.error()};
        }
    }
    if (!rules) {
        note(rules.error().describe());
        return 2;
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
    service.log = note;
    service.callerRules = std::move(*rules);
    if (!options.journalSocket.empty()) {
        service.audit =
            platform::JournalTargets{.journalSocket = options.journalSocket, .syslogSocket = "/dev/log"};
    }

    std::mutex outputMutex;
    auto onInvocation = [&outputMutex](const platform::ipc::Invocation& invocation) {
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

    platform::Expected<agent::HelperServiceStop> stopped =
        agent::runHelperService(std::move(onInvocation), std::move(service));
    if (!stopped) {
        note("cannot serve " + options.name + ": " + stopped.error().describe());
        return 1;
    }
    note(std::string("stopped by ") + (stopped->signal == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}
