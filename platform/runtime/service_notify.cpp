#include "platform/runtime/service_notify.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

struct NotifyAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

Expected<NotifyAddress> parseAddress(const std::string& text) {
    NotifyAddress result;
    result.address.sun_family = AF_UNIX;
    const bool abstract = !text.empty() && text.front() == '@';
    if (text.empty() || (text.front() != '/' && !abstract)) {
        return makeError("notify.address", "NOTIFY_SOCKET is neither a path nor an abstract name");
    }
    // A path needs room for its terminating NUL; an abstract name is counted exactly and has none.
    if (text.size() > sizeof(result.address.sun_path) - (abstract ? 0 : 1) ||
        text.find('\0') != std::string::npos) {
        return makeError("notify.address", "NOTIFY_SOCKET does not fit a Unix socket address");
    }
    std::memcpy(result.address.sun_path, text.data(), text.size());
    if (abstract) {
        result.address.sun_path[0] = '\0';
    }
    result.length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + (abstract ? 0 : 1));
    return result;
}

} // namespace

Expected<void> notifyServiceManager(std::string_view state, const ProcessEnvironment& environment) {
    const std::optional<std::string> socketName = environment.get("NOTIFY_SOCKET");
    if (!socketName) {
        return {};
    }
    Expected<NotifyAddress> target = parseAddress(*socketName);
    if (!target) {
        return Unexpected{target.error()};
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return makeError("notify.send", std::string("socket: ") + std::strerror(errno));
    }
    ssize_t sent = -1;
    do {
        sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&target->address), target->length);
    } while (sent < 0 && errno == EINTR);
    const int sendError = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(state.size())) {
        return makeError("notify.send", std::string("sendto: ") + std::strerror(sendError));
    }
    return {};
}

} // namespace platform
