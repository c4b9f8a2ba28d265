#include "command_line.h"

#include <string_view>

namespace payload_task {
namespace {

using platform::makeError;

// Options that take a value, and which commands accept them.
struct ValueOption {
    std::string_view name;
    std::string_view commands; // space-separated
};

constexpr ValueOption kValueOptions[] = {
    {"--calendar", "add"},
    {"--reference", "add"},
    {"--script", "add"},
    {"--script-file", "add"},
    {"--helper", "add"},
    {"--launcher", "add"},
    {"--unit-dir", "add list remove"},
    {"--state-dir", "add remove"},
};

bool acceptedBy(std::string_view commands, std::string_view command) {
    std::size_t start = 0;
    while (start < commands.size()) {
        std::size_t end = commands.find(' ', start);
        if (end == std::string_view::npos) {
            end = commands.size();
        }
        if (commands.substr(start, end - start) == command) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

platform::Expected<void> takeValue(CommandLine& line, std::string_view option, const char* value) {
    if (option == "--calendar") {
        line.task.calendar = value;
    } else if (option == "--reference") {
        line.task.reference = value;
        line.haveReference = true;
    } else if (option == "--script" || option == "--script-file") {
        if (line.haveScript) {
            return makeError("usage", "give the script once, with --script or --script-file");
        }
        (option == "--script" ? line.task.script : line.scriptFile) = value;
        line.haveScript = true;
    } else if (option == "--helper") {
        line.task.helperPath = value;
        line.haveHelper = true;
    } else if (option == "--launcher") {
        line.task.launcherPath = value;
        line.haveLauncher = true;
    } else if (option == "--unit-dir") {
        line.unitDir = value;
    } else {
        line.task.stateDir = value;
    }
    return {};
}

platform::Expected<void> takeFlag(CommandLine& line, std::string_view option) {
    const bool add = line.command == "add";
    const bool remove = line.command == "remove";
    if (option == "--report" && add) {
        line.task.reportToServer = true;
    } else if (option == "--replace" && add) {
        line.replace = true;
    } else if ((option == "--no-enable" && add) || (option == "--no-disable" && remove)) {
        line.touchManager = false;
    } else if (option == "--all" && remove) {
        line.all = true;
    } else if (option == "--user") {
        line.userManager = true;
    } else {
        return makeError("usage", "`" + line.command + "` takes no option " + std::string(option));
    }
    return {};
}

platform::Expected<void> checkComplete(const CommandLine& line) {
    if (line.command == "add") {
        if (line.task.calendar.empty()) {
            return makeError("usage", "add needs --calendar WHEN");
        }
        if (!line.haveReference) {
            return makeError("usage", "add needs --reference ID");
        }
        if (!line.haveScript) {
            return makeError("usage", "add needs --script TEXT or --script-file FILE");
        }
    }
    if (line.command == "remove" && line.all == !line.task.name.empty()) {
        return makeError("usage", "remove takes a task name or --all, not both and not neither");
    }
    return {};
}

} // namespace

platform::Expected<CommandLine> parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    line.task.stateDir = kDefaultStateDir;
    if (argc < 2) {
        return makeError("usage", "no command given (add, list or remove)");
    }
    line.command = argv[1];
    if (line.command != "add" && line.command != "list" && line.command != "remove") {
        return makeError("usage", "unknown command `" + line.command + "` (add, list or remove)");
    }
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.rfind("--", 0) != 0) {
            if (line.command == "list" || !line.task.name.empty()) {
                return makeError("usage", "unexpected word `" + std::string(word) + "`");
            }
            line.task.name = word;
            continue;
        }
        const ValueOption* valueOption = nullptr;
        for (const ValueOption& candidate : kValueOptions) {
            if (candidate.name == word) {
                valueOption = &candidate;
            }
        }
        if (valueOption == nullptr) {
            if (auto taken = takeFlag(line, word); !taken) {
                return platform::Unexpected{taken.error()};
            }
            continue;
        }
        if (!acceptedBy(valueOption->commands, line.command)) {
            return makeError("usage", "`" + line.command + "` takes no option " + std::string(word));
        }
        if (i + 1 >= argc) {
            return makeError("usage", std::string(word) + " needs a value");
        }
        if (auto taken = takeValue(line, word, argv[++i]); !taken) {
            return platform::Unexpected{taken.error()};
        }
    }
    if (line.command == "add" && line.task.name.empty()) {
        return makeError("usage", "add needs a task name");
    }
    if (auto complete = checkComplete(line); !complete) {
        return platform::Unexpected{complete.error()};
    }
    return line;
}

} // namespace payload_task
