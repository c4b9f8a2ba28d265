// Standard streams a process can rely on: closed ones held open on /dev/null, SIGPIPE ignored.
#include "platform/runtime/standard_streams.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kStandardStreams = 3;

// Opens a placeholder on the lowest free number; the caller has made sure that this is `fd`. An O_PATH
// descriptor of the root directory is the fall-back for a root without /dev/null (a bare chroot): it can be
// neither read nor written, which is all a placeholder has to do.
void holdOpen(int fd) {
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) {
        opened = ::open("/", O_PATH);
    }
    if (opened >= 0 && opened != fd) {
        // Only when another thread opened something meanwhile, which cannot happen this early in main.
        ::dup2(opened, fd);
        ::close(opened);
    }
}

} // namespace

void secureStandardStreams() noexcept {
    // One poll tells which of the three are closed (POLLNVAL), instead of one fcntl each.
    std::array<pollfd, kStandardStreams> streams{};
    for (int fd = 0; fd < kStandardStreams; ++fd) {
        streams[static_cast<std::size_t>(fd)] = pollfd{.fd = fd, .events = 0, .revents = 0};
    }
    if (::poll(streams.data(), streams.size(), 0) >= 0) {
        // In ascending order, so that the lowest free number open() takes is the one being filled.
        for (const pollfd& stream : streams) {
            if ((stream.revents & POLLNVAL) != 0) {
                holdOpen(stream.fd);
            }
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace platform
