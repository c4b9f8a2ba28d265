#include "installed_paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace payload_task {
namespace {

// Removes "." and ".." lexically, as the kernel would resolve them in a path of folders that exist.
std::string normalise(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

} // namespace

std::string helperFolderFor(std::string_view selfPath, std::string_view fromBinDir) {
    const std::size_t slash = selfPath.rfind('/');
    std::string folder(slash == std::string_view::npos ? std::string_view("/") : selfPath.substr(0, slash));
    folder += '/';
    folder += fromBinDir;
    return normalise(folder);
}

platform::Expected<std::string> installedHelperFolder() {
    std::string self(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) {
        return platform::makeError("install.self", std::string("cannot read /proc/self/exe: ") +
                                                       (length < 0 ? std::strerror(errno) : "too long"));
    }
    self.resize(static_cast<std::size_t>(length));
    return helperFolderFor(self, PH_HELPER_FROM_BINDIR);
}

} // namespace payload_task
