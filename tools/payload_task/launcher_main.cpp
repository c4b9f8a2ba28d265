// payload-task-launcher: started by a task's unit with the path of the task's root-only file; starts
// payload-helper with the argument list recorded there, byte for byte, and nothing else.
#include "task_file.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 64;

// Plain write(2): the one line goes to the journal through standard error.
void report(const std::string& text) {
    const std::string line = "payload-task-launcher: " + text + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// The file names the program to start, so it must be ours alone: owned by the user we run as, and not
// writable by anyone else.
bool trustworthy(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        report(path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        report(path + " is not a regular file of ours that only we may write; nothing is started");
        return false;
    }
    if (static_cast<std::size_t>(info.st_size) > payload_task::kMaxTaskFileBytes) {
        report(path + " is larger than " + std::to_string(payload_task::kMaxTaskFileBytes) + " bytes");
        return false;
    }
    return true;
}

bool readWhole(int fd, const std::string& path, std::string& bytes) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            report(path + ": " + std::strerror(errno));
            return false;
        }
        if (n == 0) {
            return true;
        }
        // The parser refuses what is over the limit; reading stops one chunk past it.
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > payload_task::kMaxTaskFileBytes) {
            return true;
        }
    }
}

int launch(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        report("usage: payload-task-launcher /ABSOLUTE/PATH/OF/NAME.task (started by a task's unit)");
        return kUsage;
    }
    const std::string path = argv[1];
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        report(path + ": " + std::strerror(errno));
        return kFailure;
    }
    std::string bytes;
    const bool read = trustworthy(fd, path) && readWhole(fd, path, bytes);
    ::close(fd);
    if (!read) {
        return kFailure;
    }
    platform::Expected<std::vector<std::string>> arguments = payload_task::parseTaskFile(bytes);
    if (!arguments) {
        report(path + ": " + arguments.error().describe());
        return kFailure;
    }
    std::vector<char*> argvOut;
    argvOut.reserve(arguments->size() + 1);
    for (std::string& argument : *arguments) {
        argvOut.push_back(argument.data());
    }
    argvOut.push_back(nullptr);
    ::execv(argvOut[0], argvOut.data());
    report("cannot start " + (*arguments)[0] + ": " + std::strerror(errno));
    return kFailure;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return launch(argc, argv);
    } catch (const std::exception& error) {
        report(std::string("internal error: ") + error.what());
        return kFailure;
    }
}
