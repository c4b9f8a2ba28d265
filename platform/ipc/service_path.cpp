// Service names and socket paths: validation and the privileged / per-user path rule.
#include "platform/ipc/service_path.h"

#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ipc {

namespace {

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string joinPath(std::string_view dir, std::string_view leaf) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') {
        out.push_back('/');
    }
    out.append(leaf);
    return out;
}

} // namespace

ServiceDirectories ServiceDirectories::standard() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return ServiceDirectories{.privilegedDir = "/run/xpc",
                              .userRuntimeDir = runtime != nullptr ? runtime : ""};
}

ServiceDirectories ServiceDirectories::underBase(std::string_view base, std::string userRuntimeDir) {
    return ServiceDirectories{.privilegedDir = joinPath(joinPath(base, "run"), "xpc"),
                              .userRuntimeDir = std::move(userRuntimeDir)};
}

Expected<void> validateServiceName(std::string_view name) {
    if (name.empty()) {
        return makeError("ipc.name.empty", "the service name is empty");
    }
    if (name.size() > kMaxServiceNameLength) {
        return makeError("ipc.name.too-long", "the service name is longer than 64 bytes");
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!isNameCharacter(name[i])) {
            return makeError("ipc.name.character",
                             "the service name has a character outside A-Z a-z 0-9 . _ - at offset " +
                                 std::to_string(i));
        }
    }
    if (name.front() == '.' || name.front() == '-') {
        return makeError("ipc.name.leading", "the service name starts with '.' or '-'");
    }
    if (name.find("..") != std::string_view::npos) {
        return makeError("ipc.name.dot-dot", "the service name contains \"..\"");
    }
    return {};
}

Expected<std::string> servicePath(std::string_view name, bool privileged,
                                  const ServiceDirectories& directories) {
    if (auto valid = validateServiceName(name); !valid) {
        return Unexpected{valid.error()};
    }
    std::string path;
    if (privileged) {
        if (directories.privilegedDir.empty()) {
            return makeError("ipc.path.no-privileged-dir", "no directory for privileged services");
        }
        path = joinPath(directories.privilegedDir, name);
    } else {
        const std::string& runtime = directories.userRuntimeDir;
        if (runtime.empty()) {
            return makeError("ipc.path.no-runtime-dir", "XDG_RUNTIME_DIR is not set");
        }
        struct stat info {};
        if (::lstat(runtime.c_str(), &info) != 0) {
            return makeError("ipc.path.runtime-dir-missing",
                             "the runtime directory " + runtime + " does not exist");
        }
        // Another user's directory, or one others can write to, could hold a socket that impersonates the
        // service; a symbolic link could point anywhere.
        if (!S_ISDIR(info.st_mode)) {
            return makeError("ipc.path.runtime-dir-not-directory", runtime + " is not a directory");
        }
        if (info.st_uid != ::geteuid()) {
            return makeError("ipc.path.runtime-dir-owner", runtime + " is not owned by the caller");
        }
        if ((info.st_mode & 07777) != 0700) {
            return makeError("ipc.path.runtime-dir-mode", runtime + " does not have mode 0700");
        }
        path = joinPath(joinPath(runtime, "xpc"), name);
    }
    constexpr std::size_t maxPath = sizeof(sockaddr_un::sun_path) - 1;
    if (path.size() > maxPath) {
        return makeError("ipc.path.too-long", "the socket path " + path + " does not fit a socket address");
    }
    return path;
}

} // namespace platform::ipc
