// The payload-helper's answers to --help and --version.
#include "app/information_request.h"

#include "project_version.h"

#include <cerrno>
#include <cstring>
#include <string>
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
    "after REPORT are not read. Started by the scheduler; the exit status is always 0.\n"
    "See payload-helper(8).\n";

constexpr std::string_view versionLine = "payload-helper " PH_PROJECT_VERSION "\n";

// Plain write(2): the rest of the program never touches stdio, and this keeps it that way. A failed write
// (a full disk, a closed pipe: SIGPIPE is ignored from the start) is said with its reason.
int writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const std::string line = std::string("payload-helper: cannot write to standard output: ") +
                                     (written < 0 ? std::strerror(errno) : "nothing written") + "\n";
            static_cast<void>(::write(STDERR_FILENO, line.data(), line.size()));
            return 1;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace

int answerLoneArgument(const char* lone) {
    const std::string_view argument = lone;
    if (argument == "--help") {
        return writeAll(usage);
    }
    if (argument == "--version") {
        return writeAll(versionLine);
    }
    return kNotAnInformationRequest;
}

} // namespace agent
