// Caller facts: SO_PEERGROUPS, SO_PEERSEC and the peer's system unit, read at accept.
#include "platform/ipc/caller_facts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::ipc {
namespace {

std::optional<std::vector<gid_t>> peerGroups(int fd) {
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        // ERANGE tells the size needed in `length`.
        if (errno != ERANGE || length / sizeof(gid_t) > kMaxPeerGroups) {
            return std::nullopt;
        }
        groups.resize(length / sizeof(gid_t));
    }
    return std::nullopt;
}

std::optional<std::string> peerLabel(int fd) {
    std::string label(kMaxPeerLabelBytes, '\0');
    auto length = static_cast<socklen_t>(label.size());
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERSEC, label.data(), &length) != 0 || length == 0) {
        return std::nullopt; // no LSM gives labels (ENOPROTOOPT), or one longer than we keep (ERANGE)
    }
    label.resize(std::min<std::size_t>(length, label.size()));
    while (!label.empty() && label.back() == '\0') {
        label.pop_back();
    }
    return label;
}

// The whole of a small /proc file, or nothing when it cannot be read or is longer than `limit`.
std::optional<std::string> readProcFile(pid_t pid, const char* name, std::size_t limit) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text(limit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (used > limit) {
        return std::nullopt;
    }
    text.resize(used);
    return text;
}

// Whether the process the pidfd names has not been reaped: then the pid read a moment ago was still its own.
bool stillLives(int pidfd) {
#ifdef SYS_pidfd_send_signal
    return pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
#else
    (void)pidfd;
    return false;
#endif
}

bool isUnitNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || c == '.' || c == '-' || c == '@' || c == '\\';
}

// The unit types a process can run in.
bool hasProcessUnitSuffix(std::string_view name) {
    constexpr std::array<std::string_view, 5> kSuffixes{".service", ".scope", ".socket", ".mount", ".swap"};
    return std::ranges::any_of(kSuffixes, [name](std::string_view suffix) {
        return name.size() > suffix.size() && name.ends_with(suffix);
    });
}

} // namespace

bool CallerFacts::inGroup(gid_t gid) const {
    return credentials.gid == gid || (groups && std::ranges::find(*groups, gid) != groups->end());
}

bool isProcessUnitName(std::string_view name) {
    constexpr std::size_t kMaxUnitName = 255;
    return name.size() <= kMaxUnitName && hasProcessUnitSuffix(name) &&
           std::ranges::all_of(name, isUnitNameCharacter);
}

std::string_view unifiedCgroupPath(std::string_view procCgroupText) {
    while (!procCgroupText.empty()) {
        const std::size_t end = procCgroupText.find('\n');
        const std::string_view line = procCgroupText.substr(0, end);
        if (line.starts_with("0::")) {
            return line.substr(3);
        }
        if (end == std::string_view::npos) {
            break;
        }
        procCgroupText.remove_prefix(end + 1);
    }
    return {};
}

std::string systemUnitOfCgroupPath(std::string_view path) {
    if (!path.starts_with('/')) {
        return {};
    }
    while (!path.empty()) {
        path.remove_prefix(1); // the slash
        const std::string_view component = path.substr(0, path.find('/'));
        path.remove_prefix(component.size());
        if (component.empty() || component.ends_with(".slice")) {
            continue;
        }
        return isProcessUnitName(component) ? std::string(component) : std::string();
    }
    return {};
}

void readCallerFacts(int socketFd, int pidfd, CallerFact wanted, CallerFacts& facts) {
    if (hasFact(wanted, CallerFact::Groups)) {
        facts.groups = peerGroups(socketFd);
    }
    if (hasFact(wanted, CallerFact::Label)) {
        facts.label = peerLabel(socketFd);
    }
    const pid_t pid = facts.credentials.pid;
    if (pid <= 0 || pidfd < 0) {
        return;
    }
    std::optional<std::string> unit;
    std::optional<std::string> command;
    if (hasFact(wanted, CallerFact::Unit)) {
        if (auto text = readProcFile(pid, "cgroup", kMaxPeerCgroupBytes)) {
            if (std::string name = systemUnitOfCgroupPath(unifiedCgroupPath(*text)); !name.empty()) {
                unit = std::move(name);
            }
        }
    }
    if (hasFact(wanted, CallerFact::CommandName)) {
        constexpr std::size_t kMaxCommandName = 64; // the kernel keeps 16 bytes
        if (auto text = readProcFile(pid, "comm", kMaxCommandName)) {
            if (text->ends_with('\n')) {
                text->pop_back();
            }
            command = std::move(*text);
        }
    }
    // Read through the pid, which names the peer only if it has not exited since: checked after the reads.
    if ((unit || command) && stillLives(pidfd)) {
        facts.unit = std::move(unit);
        facts.commandName = std::move(command);
    }
}

} // namespace platform::ipc
