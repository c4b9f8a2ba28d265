// Descriptors watched for readiness through one epoll set kept from one wait to the next: a wait costs what
// is ready, not what is watched, and nothing is rebuilt between waits.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/socket_io.h"

#include <cstdint>
#include <span>
#include <sys/epoll.h>

namespace platform::ipc {

class EventWatch {
public:
    // Fails with "ipc.listen.watch" when the kernel gives no epoll set.
    [[nodiscard]] static Expected<EventWatch> create();

    // Makes what `fd` is watched for `wanted` (EPOLLIN, EPOLLOUT; the kernel reports hang-ups and errors
    // whatever is asked), reported under `key`. `watched` is the caller's record of what it is watched for
    // now (0: not at all) and is kept up to date; nothing is asked of the kernel when it already matches.
    // Zero stops the watch altogether, since a watched descriptor that has hung up would be reported on
    // every wait. Fails with "ipc.listen.watch" (no room for another watch); `watched` then stays as it was.
    [[nodiscard]] Expected<void> setInterest(int fd, std::uint64_t key, std::uint32_t wanted,
                                             std::uint32_t& watched);

    // Waits up to `timeoutMs` (-1: without end) for something watched to be ready and fills `ready` from
    // its start. The number filled; 0 when the time ran out, -1 with errno set when the wait failed.
    int wait(std::span<epoll_event> ready, int timeoutMs);

private:
    explicit EventWatch(UniqueFd epollFd) : m_epollFd(std::move(epollFd)) {}

    UniqueFd m_epollFd;
};

} // namespace platform::ipc
