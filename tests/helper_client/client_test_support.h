// Shared pieces of the helper-client tests: a temporary directory, a registry of the platform classes,
// decoding of the frames a connection sent, and a service running in a forked child.
#pragma once

#include "helper_client/helper_protocol_table.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace agent::test {

using test_support::TempDir;

inline std::shared_ptr<platform::ClassRegistry> platformRegistry() {
    auto registry = std::make_shared<platform::ClassRegistry>();
    EXPECT_TRUE(platform::registerPlatformClasses(*registry).hasValue());
    return registry;
}

// The selector and arguments of a request frame, decoded as the HelperProtocol table declares them.
inline platform::Expected<platform::ipc::DecodedMessage>
decodeRequest(const platform::ipc::Frame& frame, const platform::ClassRegistry& registry) {
    auto typesFor = [](std::string_view selector) -> const std::vector<platform::ipc::ValueType>* {
        const platform::ipc::RemoteOperation* operation = helperProtocolInterface()->operation(selector);
        return operation == nullptr ? nullptr : &operation->arguments;
    };
    return platform::ipc::decodePayload(frame.payload, typesFor, registry);
}

// A child forked to run body(fd), fd being the write end of a pipe whose read end, output(), the parent
// keeps; the body ends the child itself (std::_Exit). Destroying it sends `stopSignal` to a child not reaped
// yet, reaps it and closes the pipe. When the pipe or the fork fails, pid() is -1 or below.
class RunningChild {
public:
    template <typename Body> RunningChild(int stopSignal, Body&& body) : m_stopSignal(stopSignal) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            body(fds[1]);
            std::_Exit(127);
        }
        ::close(fds[1]);
        m_output = fds[0];
    }
    ~RunningChild() {
        if (m_pid > 0) {
            ::kill(m_pid, m_stopSignal);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) {
            ::close(m_output);
        }
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] int output() const { return m_output; }
    // Waits for the child to end and gives its wait status (-1 when it could not be reaped); the destructor
    // then leaves it alone.
    int reap() {
        int status = -1;
        if (::waitpid(m_pid, &status, 0) != m_pid) {
            status = -1;
        }
        m_pid = -1;
        return status;
    }

private:
    int m_stopSignal;
    pid_t m_pid = -1;
    int m_output = -1;
};

} // namespace agent::test
