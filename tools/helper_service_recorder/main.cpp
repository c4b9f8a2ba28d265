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
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kUsage =
    "usage: helper-service-recorder [--name NAME] [--base DIR | --user] [--allow OPERATION=RULE]...\n"
    "                               [--rules FILE] [--journal-socket PATH]\n"
    "                               [--durable-tasks [--spool DIR]] [--handler-delay-ms N]\n"
    "       helper-service-recorder --help | --version\n"
    "Serves HelperProtocol, prints each request as a JSON line, answers with fixed replies.\n"
    "  --name NAME            serve NAME instead of the helper's own service name\n"
    "  --base DIR             keep the socket in DIR/run/xpc instead of /run/xpc (for tests)\n"
    "  --user                 serve NAME as a per-user service, in $XDG_RUNTIME_DIR/xpc\n"
    "  --allow OPERATION=RULE let the callers RULE admits call OPERATION (a selector), e.g.\n"
    "                         --allow isEnrolledWithReply:=group:agent-clients\n"
    "  --rules FILE           the same, one OPERATION = RULE per line ('#' starts a comment)\n"
    "  --journal-socket PATH  send the audit entries to PATH instead of the journal's socket (for tests)\n"
    "  --durable-tasks        keep task requests in a spool until handled, so that a killed\n"
    "                         instance's are replayed by the next (printed with \"replay\": true)\n"
    "  --spool DIR            the spool's folder (default /var/spool/xpc/NAME)\n"
    "  --handler-delay-ms N   wait N ms in each request's handler before printing it, as a\n"
    "                         task that takes time would (for tests)\n"
    "Exit status: 0 stopped on SIGTERM or SIGINT, 1 failed, 64 wrong command line.\n"
    "See helper-service-recorder(8).\n";

// The operations that hand a task to the service: what must not be lost when it is killed.
constexpr std::string_view kTaskOperations[] = {
    "executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:",
    "sendTaskSchedularTask:",
};

struct Options {
    std::string name = agent::HelperConstants::machServiceName();
    std::string base;
    std::vector<std::string> allow;
    std::string rulesFile;
    std::string journalSocket;
    bool user = false;
    bool durableTasks = false;
    std::string spool;
    int handlerDelayMs = 0;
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

// An option that takes no value; false when `option` is none of them.
bool takeFlag(std::string_view option, Options& options) {
    if (option == "--durable-tasks") {
        options.durableTasks = true;
    } else if (option == "--user") {
        options.user = true;
    } else if (option == "--help" || option == "-h") {
        options.help = true;
    } else if (option == "--version") {
        options.version = true;
    } else {
        return false;
    }
    return true;
}

// An option with its value; what is wrong with the value, empty when nothing is.
std::string takeValue(std::string_view option, std::string_view value, Options& options) {
    if (option == "--handler-delay-ms") {
        const std::string text(value);
        char* end = nullptr;
        const long delay = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || delay < 0 || delay > 60'000) {
            return "--handler-delay-ms takes a number of milliseconds from 0 to 60000";
        }
        options.handlerDelayMs = static_cast<int>(delay);
    } else if (option == "--allow") {
        options.allow.emplace_back(value);
    } else {
        (option == "--name"    ? options.name
         : option == "--base"  ? options.base
         : option == "--spool" ? options.spool
         : option == "--rules" ? options.rulesFile
                               : options.journalSocket) = std::string(value);
    }
    return {};
}

constexpr std::string_view kValueOptions[] = {"--name",  "--base",           "--spool",           "--allow",
                                              "--rules", "--journal-socket", "--handler-delay-ms"};

// Returns what is wrong with the command line; empty when nothing is.
std::string parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (takeFlag(option, options)) {
            continue;
        }
        if (std::ranges::find(kValueOptions, option) == std::end(kValueOptions)) {
            return "unknown option " + platform::quoteForLog(option);
        }
        if (i + 1 >= argc) {
            return std::string(option) + " needs a value";
        }
        if (std::string wrong = takeValue(option, argv[++i], options); !wrong.empty()) {
            return wrong;
        }
    }
    // Both place the socket: one or the other.
    if (options.user && !options.base.empty()) {
        return "--user and --base both place the socket: give one";
    }
    if (!options.spool.empty() && !options.durableTasks) {
        return "--spool is the folder of --durable-tasks: give both";
    }
    return {};
}

// The rules of --rules, then those of --allow; a selector given twice is an error wherever it came from.
platform::Expected<std::vector<platform::ipc::CallerRuleAssignment>> callerRules(const Options& options) {
    const platform::ipc::GroupLookup groups = platform::ipc::systemGroupLookup();
    std::vector<platform::ipc::CallerRuleAssignment> rules;
    if (!options.rulesFile.empty()) {
        // One byte past the limit, so that the parser reports a file over it as such.
        auto bytes = tools::readInput(options.rulesFile, platform::ipc::CallerRuleLimits{}.maxFileBytes + 1);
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
    // Every line goes to standard error, which the test harnesses and the unit's journal stream read.
    service.log = [](platform::LogPriority /*priority*/, std::string_view text) { note(text); };
    service.callerRules = std::move(*rules);
    if (!options.journalSocket.empty()) {
        service.audit =
            platform::JournalTargets{.journalSocket = options.journalSocket, .syslogSocket = "/dev/log"};
    }
    if (options.durableTasks) {
        service.durableOperations.assign(std::begin(kTaskOperations), std::end(kTaskOperations));
        service.spoolDirectory = options.spool;
    }

    std::mutex outputMutex;
    auto onInvocation = [&outputMutex,
                         delay = options.handlerDelayMs](const platform::ipc::Invocation& invocation) {
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        {
            // The line is written as it is made, so a large request is never held as text; the lock keeps
            // each line whole among the handler threads.
            std::lock_guard lock(outputMutex);
            recorder::writeInvocationJson(
                invocation.selector(), invocation.operation().arguments, invocation.arguments(),
                [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); },
                invocation.isReplay());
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
            // Mostly a client that left without its reply, which it can do for every request: within its
            // budget of lines.
            invocation.logAboutCaller("reply to " + platform::quoteForLog(invocation.selector()) +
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
