// The answers to --help and --version, and the error line, as every tool gives them.
#include "tools/common/program_information.h"

#include "project_version.h"

#include <cstdio>
#include <string>

namespace tools {
namespace {

int writeToStandardOutput(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int printHelp(std::string_view usage) {
    return writeToStandardOutput(usage);
}

int printVersion(std::string_view program) {
    std::string line(program);
    line += ' ';
    line += PH_PROJECT_VERSION;
    line += '\n';
    return writeToStandardOutput(line);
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

} // namespace tools
