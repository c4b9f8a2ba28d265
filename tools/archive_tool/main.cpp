// archive-tool: shows keyed archives as JSON, builds them back from JSON, decodes records from them, and
// shows any binary property list as JSON.
#include "tools/archive_tool/plist_json.h"
#include "tools/archive_tool/record_decode.h"
#include "tools/common/archive_build.h"
#include "tools/common/archive_dump.h"
#include "tools/common/input_file.h"
#include "tools/common/json_value.h"
#include "tools/common/program_information.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace archive_tool {

// The tools' one JSON form, which every command of this tool writes or reads.
using namespace tools::json;

namespace {

constexpr int exitOk = 0;
constexpr int exitBadInput = 1;
constexpr int exitNoObject = 2;

// Archives beyond the property-list reader's own input limit are refused before they are read whole.
constexpr std::uint64_t maxArchiveBytes = 256ull << 20;

constexpr std::string_view programName = "archive-tool";
constexpr std::string_view usage =
    "usage: archive-tool dump [--show-secrets] FILE\n"
    "       archive-tool build FILE\n"
    "       archive-tool decode [--show-secrets] FILE\n"
    "       archive-tool plist [--show-secrets] FILE\n"
    "       archive-tool --help | --version\n"
    "dump shows a keyed archive as JSON, build turns that JSON back into the archive,\n"
    "decode shows the archive's root as a receiving process decodes it, plist shows\n"
    "any binary property list as JSON. FILE '-' reads standard input.\n"
    "Exit status: 0 done, 1 bad input or output, 2 no object, 64 wrong command line.\n"
    "See archive-tool(1).\n";

// One line on standard error, whatever the file name or the reason hold.
void report(std::string_view file, std::string_view reason) {
    tools::printError("archive-tool", std::string(file) + ": " + std::string(reason));
}

int usageError(std::string_view message) {
    return tools::usageError(programName, message, usage);
}

int writeOutput(std::string_view file, std::span<const std::byte> bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        report(file, std::string("cannot write the output: ") + std::strerror(errno));
        return exitBadInput;
    }
    return exitOk;
}

int writeOutput(std::string_view file, std::string_view text) {
    return writeOutput(file, std::as_bytes(std::span<const char>(text.data(), text.size())));
}

// Standard output as a sink for text written as it is made; `written` turns false at the first piece that
// does not get through.
std::function<void(std::string_view)> standardOutput(bool& written) {
    return [&written](std::string_view piece) {
        written = written && std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
    };
}

// The end of a command whose text went to standard output in pieces: whether every piece and the flush
// got through.
int flushOutput(std::string_view file, bool written) {
    if (!written || std::fflush(stdout) != 0) {
        report(file, std::string("cannot write the output: ") + std::strerror(errno));
        return exitBadInput;
    }
    return exitOk;
}

int run(std::string_view command, bool showSecrets, const std::string& file) {
    const bool isBuild = command == "build";
    auto input = tools::readInput(file, isBuild ? JsonLimits{}.maxBytes : maxArchiveBytes);
    if (!input) {
        report(file, input.error().describe());
        return exitBadInput;
    }
    if (command == "dump") {
        bool written = true;
        auto dumped = dumpArchive(*input, DumpOptions{showSecrets}, standardOutput(written));
        if (!dumped) {
            std::string reason = dumped.error().describe();
            if (dumped.error().code == "archive.envelope") {
                reason += " ('archive-tool plist' shows any property list)";
            }
            report(file, reason);
            return exitBadInput;
        }
        return flushOutput(file, written);
    }
    if (command == "plist") {
        auto json = plistJson(*input, PlistJsonOptions{showSecrets});
        if (!json) {
            report(file, json.error().describe());
            return exitBadInput;
        }
        return writeOutput(file, *json);
    }
    if (isBuild) {
        const std::string_view text(reinterpret_cast<const char*>(input->data()), input->size());
        auto archive = buildArchive(text);
        if (!archive) {
            report(file, archive.error().describe());
            return exitBadInput;
        }
        return writeOutput(file, *archive);
    }
    bool written = true;
    auto decoded = decodeArchiveRoot(*input, DecodeOptions{showSecrets}, standardOutput(written));
    if (!decoded) {
        if (decoded.error().code == noObjectCode) {
            report(file, "no object");
            return exitNoObject;
        }
        report(file, decoded.error().describe());
        return exitBadInput;
    }
    return flushOutput(file, written);
}

int main(int argc, char** argv) {
    tools::prepareStandardOutput();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        return tools::printHelp(programName, usage);
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        return tools::printVersion(programName);
    }
    if (arguments.empty()) {
        return usageError("no command given (dump, build, decode or plist)");
    }
    const std::string_view command = arguments[0];
    const bool takesSecrets = command == "dump" || command == "decode" || command == "plist";
    if (!takesSecrets && command != "build") {
        return usageError("unknown command '" + std::string(command) + "'");
    }
    bool showSecrets = false;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && takesSecrets && argument == "--show-secrets") {
            showSecrets = true;
        } else if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
            return usageError("unknown option '" + std::string(argument) + "'");
        } else {
            files.emplace_back(argument);
        }
    }
    if (files.size() != 1) {
        return usageError(files.empty() ? "no FILE given" : "more than one FILE given");
    }
    try {
        return run(command, showSecrets, files[0]);
    } catch (const std::bad_alloc&) {
        report(files[0], "out of memory");
    } catch (const std::exception& error) {
        report(files[0], std::string("internal error: ") + error.what());
    }
    return exitBadInput;
}

} // namespace
} // namespace archive_tool

int main(int argc, char** argv) {
    return archive_tool::main(argc, argv);
}
