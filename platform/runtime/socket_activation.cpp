#include "platform/runtime/socket_activation.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>

namespace platform {
namespace {

constexpr std::string_view kListenPid = "LISTEN_PID";
constexpr std::string_view kListenFds = "LISTEN_FDS";
constexpr std::string_view kListenFdNames = "LISTEN_FDNAMES";
constexpr std::string_view kUnknownName = "unknown";

// Plain decimal digits only: no sign, no blanks, no trailing text, no overflow.
std::optional<long long> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || text.front() == '+') {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> splitNames(std::string_view names) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = names.find(':', start);
        parts.emplace_back(names.substr(start, colon - start));
        if (colon == std::string_view::npos) {
            return parts;
        }
        start = colon + 1;
    }
}

void unsetAll(const ProcessEnvironment& environment) {
    environment.unset(kListenPid);
    environment.unset(kListenFds);
    environment.unset(kListenFdNames);
}

Expected<void> markCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        return makeError("activation.fd", "descriptor " + std::to_string(fd) +
                                              " passed by the manager: " + std::strerror(errno));
    }
    return {};
}

Expected<std::vector<ActivatedSocket>> readActivatedSockets(const ProcessEnvironment& environment,
                                                            int firstFd, const std::string& pidText) {
    const std::optional<long long> pid = parseDecimal(pidText);
    if (!pid || *pid == 0) {
        return makeError("activation.env", "LISTEN_PID is not a process id");
    }
    if (*pid != static_cast<long long>(environment.pid())) {
        return std::vector<ActivatedSocket>{};
    }
    const std::optional<long long> count = parseDecimal(environment.get(kListenFds).value_or(""));
    if (!count || *count > kMaxActivationFds) {
        return makeError("activation.env",
                         "LISTEN_FDS is not a count of at most " + std::to_string(kMaxActivationFds));
    }
    std::vector<std::string> names(static_cast<std::size_t>(*count), std::string(kUnknownName));
    if (const std::optional<std::string> given = environment.get(kListenFdNames)) {
        std::vector<std::string> parts = splitNames(*given);
        if (parts.size() != names.size()) {
            return makeError("activation.env", "LISTEN_FDNAMES names " + std::to_string(parts.size()) +
                                                   " descriptors, LISTEN_FDS counts " +
                                                   std::to_string(names.size()));
        }
        names = std::move(parts);
    }
    std::vector<ActivatedSocket> sockets;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int fd = firstFd + static_cast<int>(i);
        if (auto marked = markCloseOnExec(fd); !marked) {
            return Unexpected{marked.error()};
        }
        sockets.push_back({fd, std::move(names[i])});
    }
    return sockets;
}

} // namespace

Expected<std::vector<ActivatedSocket>> takeActivatedSockets(const ProcessEnvironment& environment,
                                                            int firstFd) {
    const std::optional<std::string> pidText = environment.get(kListenPid);
    if (!pidText) {
        return std::vector<ActivatedSocket>{};
    }
    Expected<std::vector<ActivatedSocket>> sockets = readActivatedSockets(environment, firstFd, *pidText);
    unsetAll(environment);
    return sockets;
}

Expected<std::optional<int>> chooseActivatedSocket(const std::vector<ActivatedSocket>& sockets,
                                                   std::string_view name) {
    if (sockets.empty()) {
        return std::optional<int>{};
    }
    for (const ActivatedSocket& socket : sockets) {
        if (socket.name == name) {
            return std::optional<int>{socket.fd};
        }
    }
    const bool unnamed = sockets.front().name == kUnknownName;
    if (unnamed && sockets.size() == 1) {
        return std::optional<int>{sockets.front().fd};
    }
    return makeError("activation.name",
                     unnamed ? "the manager passed " + std::to_string(sockets.size()) +
                                   " unnamed sockets; name them with FileDescriptorName="
                             : "no socket named " + std::string(name) + " among those the manager passed");
}

} // namespace platform
