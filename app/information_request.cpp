// The payload-helper's answers to --help and --version.
#include "app/information_request.h"

#include "project_version.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace agent {
namespace {

constexpr std::string_view usage =
    "usage: payload-helper ANY SCRIPT REFERENCE-ID REPORT [ANY...]\n"
    "       payload-helper --help | --version\n"
    "Hands one scheduled script task to the agent's helper service in a one-way request:\n"
    "SCRIPT is the script's content, REFERENCE-ID its reference identifier, and the outcome\n"
    "is reported to the server when REPORT is exactly \"true\". The first argument and those\n"
    "after REPORT are not read. Started by the scheduler; the exit status is always 0.\n";

constexpr std::string_view versionLine = "payload-helper " PH_PROJECT_VERSION "\n";

// Plain write(2): the rest of the program never touches stdio, and this keeps it that way.
void writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

bool answerLoneArgument(const char* lone) {
    const std::string_view argument = lone;
    if (argument == "--help") {
        writeAll(usage);
        return true;
    }
    if (argument == "--version") {
        writeAll(versionLine);
        return true;
    }
    return false;
}

} // namespace agent
