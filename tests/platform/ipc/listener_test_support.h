// Helpers shared by the listener tests: a recording service on a private layout, raw clients, frames.
#pragma once

#include "ipc_test_support.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/xpc_listener.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace listener_test {

using namespace platform;
using namespace platform::ipc;
using ipc_test::Events;
using ipc_test::text;

inline constexpr const char* kName = "com.example.listener-test";

struct Received {
    std::string selector;
    std::vector<Argument> arguments;
    PeerCredentials peer;
};

// A listener on a private per-user layout that records invocations and log lines.
struct Service {
    ipc_test::TempDir tmp;
    ServiceDirectories dirs;
    Events invocations;
    Events logLines;
    std::mutex mutex;
    std::vector<Received> received;
    std::vector<Invocation> kept;
    std::unique_ptr<XpcListener> listener;

    Service() {
        const auto runtime = tmp.path() / "runtime";
        EXPECT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(runtime.c_str(), 0700), 0);
        dirs = ServiceDirectories::underBase(tmp.str(), runtime.string());
    }

    ListenerSetup setup(bool privileged = false) {
        ListenerSetup s;
        s.serviceName = kName;
        s.privileged = privileged;
        s.directories = dirs;
        s.interface = ipc_test::testInterface();
        s.registry = ipc_test::testRegistry();
        s.log = [this](platform::LogPriority /*priority*/, std::string_view line) {
            logLines.add(std::string(line));
        };
        s.onInvocation = [this](Invocation invocation) {
            {
                const std::lock_guard lock(mutex);
                received.push_back({invocation.selector(), invocation.arguments(), invocation.peer()});
                kept.push_back(invocation);
            }
            if (invocation.selector() == "echoText:reply:") {
                const std::vector<Argument> answer{
                    text("echo: " + ipc_test::textOf(invocation.arguments()[0]))};
                EXPECT_TRUE(invocation.reply(answer).hasValue());
            }
            invocations.add(invocation.selector());
        };
        return s;
    }

    void start(ListenerSetup s) {
        auto made = XpcListener::create(std::move(s));
        ASSERT_TRUE(made.hasValue()) << made.error().describe();
        listener = std::move(*made);
    }

    Invocation keptAt(std::size_t index) {
        const std::lock_guard lock(mutex);
        return kept.at(index);
    }

    std::vector<Received> all() {
        const std::lock_guard lock(mutex);
        return received;
    }
};

inline UniqueFd connectTo(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    return fd;
}

inline std::vector<std::byte> requestFrame(FrameKind kind, std::uint64_t id, const std::string& selector,
                                           const std::vector<ValueType>& types,
                                           const std::vector<Argument>& values) {
    auto payload = encodePayload(selector, types, values);
    EXPECT_TRUE(payload.hasValue()) << payload.error().describe();
    auto frame = encodeFrame(kind, id, *payload);
    EXPECT_TRUE(frame.hasValue());
    return *frame;
}

// True when the peer closes the connection within a few seconds.
inline bool closedByPeer(int fd) {
    std::byte buffer[256];
    for (;;) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 10000) != 1) {
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return true;
        }
    }
}

// Whether the peer closes its end within `timeout`, found without reading anything: a client whose unread
// replies are the point of the test must not drain them while it waits.
inline bool hungUpWithoutReading(int fd, std::chrono::milliseconds timeout) {
    pollfd p{.fd = fd, .events = POLLRDHUP, .revents = 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// A listening socket made the way a service manager makes one, at `path`.
inline UniqueFd listeningSocketAt(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    EXPECT_EQ(::listen(fd.get(), 16), 0);
    return fd;
}

// Reads reply frames until `count` have arrived or the peer closes; their message ids in order.
inline std::vector<std::uint64_t> replyIds(int fd, std::size_t count) {
    FrameAssembler assembler;
    std::vector<std::uint64_t> ids;
    std::vector<std::byte> chunk(4096);
    while (ids.size() < count) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 10000) != 1) {
            break;
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0 || !assembler.append(std::span(chunk).first(static_cast<std::size_t>(n))).hasValue()) {
            break;
        }
        while (auto frame = assembler.nextFrame()) {
            ids.push_back(frame->header.messageId);
        }
    }
    return ids;
}

} // namespace listener_test
