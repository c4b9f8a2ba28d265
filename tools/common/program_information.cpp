// The answers to --help and --version, usage errors, the error line, and writes to standard output.
#include "tools/common/program_information.h"

#include "project_version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace tools {

void prepareStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}

int writeStandardOutput(std::string_view program, std::string_view text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (written && std::fflush(stdout) == 0) {
        return 0;
    }
    const int error = errno;
    printError(program, std::string("cannot write to standard output: ") +
                            (error != 0 ? std::strerror(error) : "write failed"));
    return kExitWriteFailed;
}

int printHelp(std::string_view program, std::string_view usage) {
    return writeStandardOutput(program, usage);
}

int printVersion(std::string_view program) {
    std::string line(program);
    line += ' ';
    line += PH_PROJECT_VERSION;
    line += '\n';
    return writeStandardOutput(program, line);
}

void printError(std::string_view program, std::string_view text) {
    std::string line(program);
    line += ": ";
    for (const char c : text) {
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int usageError(std::string_view program, std::string_view message, std::string_view usage) {
    printError(program, message);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return kExitUsage;
}

} // namespace tools
