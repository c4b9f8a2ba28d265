// helper-call: calls one operation of HelperProtocol on a running service, its arguments and reply as JSON.
#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/runtime/log_quote.h"
#include "records/register_records.h"
#include "tools/common/input_file.h"
#include "tools/common/json_value.h"
#include "tools/common/json_writer.h"
#include "tools/common/program_information.h"
#include "tools/common/value_json.h"
#include "tools/helper_call/command_line.h"
#include "tools/helper_call/service_call.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace helper_call {
namespace {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUnknownSelector = 2;
constexpr int exitBadArguments = 3;
constexpr int exitServiceUnavailable = 4;
constexpr int exitTimeout = 5;
constexpr int exitBadReply = 6;

// An arguments file holds JSON of up to this many bytes: a request is at most 4 MiB on the wire, and its
// JSON (base64, archive forms) takes a few times that.
constexpr std::uint64_t maxArgumentsFileBytes = 64ull << 20;

constexpr std::string_view usageText =
    "usage: helper-call [OPTIONS] SELECTOR [ARGUMENT-JSON...]\n"
    "       helper-call [OPTIONS] --arguments FILE SELECTOR\n"
    "       helper-call --list | --help | --version\n"
    "Calls one operation of HelperProtocol on a running service and prints the reply values as a\n"
    "JSON array. Each ARGUMENT-JSON is one argument in its JSON form; FILE ('-': standard input)\n"
    "holds them all as one JSON array (use it for secrets: a command line is visible to others).\n"
    "  --name NAME       the service's name (default: the agent's helper service)\n"
    "  --user            a per-user service, in $XDG_RUNTIME_DIR/xpc\n"
    "  --timeout SECONDS how long to wait for the request to be written and answered (default 10)\n"
    "  --show-secrets    show passwords in archived replies instead of {\"redacted\": true}\n"
    "  --base DIR        look for system-wide services in DIR/run/xpc (for tests)\n"
    "  --list            list the operations, their argument kinds and reply kinds\n"
    "Exit status: 0 done, 2 unknown selector, 3 arguments that do not fit, 4 service missing or\n"
    "refused, 5 timeout, 6 a reply that does not fit, 64 wrong command line, 1 anything else.\n"
    "See helper-call(1).\n";

void report(std::string_view text) {
    tools::printError("helper-call", text);
}

int usageError(std::string_view message) {
    return tools::usageError("helper-call", message, usageText);
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// A selector of the table that differs from `selector` only in case or its final colons.
std::string nearestSelector(std::string_view selector) {
    const auto bare = [](std::string_view text) {
        while (!text.empty() && text.back() == ':') {
            text.remove_suffix(1);
        }
        return lowered(text);
    };
    for (const auto& operation : agent::helperProtocolInterface()->operations()) {
        if (bare(operation.selector) == bare(selector)) {
            return operation.selector;
        }
    }
    return {};
}

std::string kindList(const std::vector<platform::ipc::ValueType>& types) {
    std::string text;
    for (const auto& type : types) {
        text += (text.empty() ? "" : ", ") + platform::ipc::describeValueType(type);
    }
    return "(" + text + ")";
}

int listOperations() {
    std::string text;
    for (const auto& operation : agent::helperProtocolInterface()->operations()) {
        text += operation.selector + " " + kindList(operation.arguments) + " -> " +
                (operation.oneWay ? std::string("one-way") : kindList(operation.replies)) + "\n";
    }
    return tools::printHelp("helper-call", text);
}

// The argument texts as JSON values: one per word, or the elements of the arguments file's array.
platform::Expected<std::vector<tools::json::JsonValue>> readArguments(const CommandLine& command) {
    std::vector<tools::json::JsonValue> values;
    if (command.argumentsFile.empty()) {
        for (std::size_t i = 0; i < command.argumentTexts.size(); ++i) {
            auto value = tools::json::parseJson(command.argumentTexts[i]);
            if (!value) {
                return platform::makeError(std::string(tools::json::argumentKindCode),
                                           "argument " + std::to_string(i + 1) +
                                               " is not JSON: " + value.error().describe() +
                                               " (a text is written in JSON quotes: '\"text\"')");
            }
            values.push_back(std::move(*value));
        }
        return values;
    }
    auto bytes = tools::readInput(command.argumentsFile, maxArgumentsFileBytes);
    if (!bytes) {
        return platform::makeError(std::string(tools::json::argumentKindCode),
                                   command.argumentsFile + ": " + bytes.error().describe());
    }
    auto document =
        tools::json::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!document || document->type != tools::json::JsonValue::Type::Array) {
        return platform::makeError(
            std::string(tools::json::argumentKindCode),
            command.argumentsFile + ": " +
                (document ? std::string("not a JSON array of arguments") : document.error().describe()));
    }
    return std::move(document->elements);
}

platform::Expected<std::shared_ptr<const platform::ClassRegistry>> makeRegistry() {
    auto registry = std::make_shared<platform::ClassRegistry>();
    if (auto registered = platform::registerPlatformClasses(*registry); !registered) {
        return platform::Unexpected{registered.error()};
    }
    if (auto registered = agent::registerRecordClasses(*registry); !registered) {
        return platform::Unexpected{registered.error()};
    }
    return std::shared_ptr<const platform::ClassRegistry>(std::move(registry));
}

int printReply(const platform::ipc::RemoteOperation& operation,
               const std::vector<platform::ipc::Argument>& values, const CommandLine& command) {
    tools::json::JsonWriter out;
    out.beginArray();
    for (std::size_t i = 0; i < values.size() && i < operation.replies.size(); ++i) {
        if (auto written = tools::json::writeValueJson(operation.replies[i], values[i], out,
                                                       tools::json::DumpOptions{command.showSecrets});
            !written) {
            report(operation.selector + ": cannot show the reply: " + written.error().describe());
            return exitBadReply;
        }
    }
    out.endArray();
    const std::string text = out.take();
    return tools::printHelp("helper-call", text) == 0 ? exitOk : exitFailure;
}

int exitStatusFor(std::string_view code) {
    if (code == serviceUnavailableCode) {
        return exitServiceUnavailable;
    }
    if (code == timeoutCode) {
        return exitTimeout;
    }
    if (code == replyInvalidCode) {
        return exitBadReply;
    }
    return exitBadArguments; // the proxy refuses only arguments it cannot send
}

int call(const CommandLine& command) {
    const auto found = agent::helperOperationForSelector(command.selector);
    if (!found) {
        std::string message = "unknown selector " + platform::quoteForLog(command.selector);
        if (const std::string nearest = nearestSelector(command.selector); !nearest.empty()) {
            message += " (did you mean " + nearest + "?)";
        }
        report(message + "; --list shows every operation");
        return exitUnknownSelector;
    }
    const platform::ipc::RemoteOperation& operation = agent::helperOperation(*found);
    auto registry = makeRegistry();
    if (!registry) {
        report("cannot register the record classes: " + registry.error().describe());
        return exitFailure;
    }
    auto texts = readArguments(command);
    if (!texts) {
        report(texts.error().message);
        return exitBadArguments;
    }
    auto arguments = tools::json::argumentsFromJson(operation, *texts, **registry);
    if (!arguments) {
        report(arguments.error().message);
        return exitBadArguments;
    }

    ServiceTarget target;
    target.serviceName =
        command.serviceName.empty() ? agent::HelperConstants::machServiceName() : command.serviceName;
    target.user = command.user;
    target.base = command.base;
    target.registry = *registry;
    const Deadline deadline{
        command.timeout,
        "helper-call: " + operation.selector + ": the request to service " +
            platform::quoteForLog(target.serviceName) +
            " could not be written within the timeout (the service does not accept or read it)\n",
        exitTimeout};
    auto reply = callService(target, operation, *arguments, deadline);
    if (!reply) {
        report(reply.error().message + " (calling " + operation.selector + ")");
        return exitStatusFor(reply.error().code);
    }
    if (operation.oneWay) {
        return exitOk;
    }
    return printReply(operation, *reply, command);
}

int run(const std::vector<std::string_view>& words) {
    auto command = parseCommandLine(words);
    if (!command) {
        return usageError(command.error().message);
    }
    switch (command->action) {
    case CommandLine::Action::Help:
        return tools::printHelp("helper-call", usageText);
    case CommandLine::Action::Version:
        return tools::printVersion("helper-call");
    case CommandLine::Action::List:
        return listOperations();
    case CommandLine::Action::Call:
        break;
    }
    return call(*command);
}

} // namespace
} // namespace helper_call

int main(int argc, char** argv) {
    tools::prepareStandardOutput();
    try {
        return helper_call::run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        helper_call::report("out of memory");
    } catch (const std::exception& error) {
        helper_call::report(std::string("internal error: ") + error.what());
    }
    return helper_call::exitFailure;
}
