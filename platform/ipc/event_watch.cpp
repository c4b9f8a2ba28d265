// EventWatch: one epoll set, interests changed only when they differ from what the kernel has.
#include "platform/ipc/event_watch.h"

#include <cerrno>
#include <climits>

namespace platform::ipc {

Expected<EventWatch> EventWatch::create() {
    UniqueFd epollFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epollFd.valid()) {
        return makeError("ipc.listen.watch", "cannot create an epoll set: " + systemErrorText(errno));
    }
    return EventWatch(std::move(epollFd));
}

Expected<void> EventWatch::setInterest(int fd, std::uint64_t key, std::uint32_t wanted,
                                       std::uint32_t& watched) {
    if (wanted == watched) {
        return {};
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = key;
    const int operation = watched == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(m_epollFd.get(), operation, fd, &event) != 0) {
        return makeError("ipc.listen.watch",
                         "cannot watch descriptor " + std::to_string(fd) + ": " + systemErrorText(errno));
    }
    watched = wanted;
    return {};
}

int EventWatch::wait(std::span<epoll_event> ready, int timeoutMs) {
    const int capacity =
        ready.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(ready.size());
    return ::epoll_wait(m_epollFd.get(), ready.data(), capacity, timeoutMs);
}

} // namespace platform::ipc
