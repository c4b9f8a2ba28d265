#include "task_state.h"

#include "task_definition.h"
#include "unit_files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace payload_task {
namespace {

constexpr mode_t kStateFolderMode = 0700;

} // namespace

platform::Expected<void> prepareStateFolder(const std::string& stateDir) {
    if (::mkdir(stateDir.c_str(), kStateFolderMode) != 0 && errno != EEXIST) {
        return platform::makeError("state.folder", "cannot make " + stateDir + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::lstat(stateDir.c_str(), &info) != 0) {
        return platform::makeError("state.folder", stateDir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return platform::makeError("state.folder", stateDir + " is not a folder");
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return platform::makeError(
            "state.folder", stateDir + " must be a folder of ours that nobody else may enter (mode 0700)");
    }
    return {};
}

platform::Expected<void> writeTaskFile(const std::string& stateDir, const std::string& name,
                                       const std::string& bytes) {
    return writeUnitFiles(stateDir, {{taskFileName(name), bytes}}, kPrivateFileMode);
}

} // namespace payload_task
