// The real transport: a Unix-domain stream socket on the file system, with the service's credentials checked
// before the first byte.
#pragma once

#include "platform/ipc/socket_io.h"
#include "platform/ipc/transport.h"
#include "platform/runtime/brief_spin.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform::ipc {

class ChannelReader;

struct UnixSocketTransportOptions {
    // Bounds connect() and each send: a wedged service cannot hold the caller longer than this.
    std::chrono::milliseconds sendTimeout{5000};
    // Room for whole requests to sit in the socket while nobody reads them, so a sender can write them and
    // exit without waiting for the service. The buffer is raised to this once the channel has carried more
    // than a fresh socket surely holds (16 KiB), and to a frame's size before a larger frame is sent.
    std::size_t sendBufferBytes = std::size_t{2} * 1024 * 1024;
    // How long a caller waiting for its reply spins, reading without blocking, before it blocks (see
    // brief_spin.h): a service that answers within it is read by a thread still running, not one it has to
    // wake. Zero blocks at once, the default where the process may use few cores.
    std::chrono::microseconds spinBeforeSleep = defaultSpinOnThisMachine(std::chrono::microseconds{50});
};

// Opens channels with socket(AF_UNIX, SOCK_STREAM) + connect() to the endpoint's path (never an abstract
// socket) and checks SO_PEERCRED. From the first frame written on, reads the service's frames on a thread of
// its own and reports them, and the end of the stream, to the delegate; a caller waiting for a reply may read
// them on its own thread instead (callerRead()). The delegate may call back into the
// transport from there (reportsOnOwnThread()); close() therefore does not wait for a report to end, the
// destructor does (never for the reader thread itself, which ends on its own once woken).
class UnixSocketTransport final : public Transport {
public:
    explicit UnixSocketTransport(UnixSocketTransportOptions options = {});
    ~UnixSocketTransport() override;

    [[nodiscard]] Expected<void> open(const Endpoint& endpoint, std::uint64_t channel,
                                      TransportDelegate& delegate) override;
    [[nodiscard]] Expected<void> send(std::span<const std::byte> frame) override;
    void close() override;
    [[nodiscard]] bool reportsOnOwnThread() const override { return true; }
    [[nodiscard]] std::shared_ptr<CallerRead> callerRead() override;

private:
    UnixSocketTransportOptions m_options;
    std::shared_ptr<UniqueFd> m_fd; // shared with the channel's readers
    std::size_t m_bytesSent = 0;    // on the open channel
    bool m_bufferRaised = false;
    std::shared_ptr<ChannelReader> m_incoming; // the open channel's, shared with whoever reads it
    bool m_readerStarted = false;              // for the open channel
    // One read role for every channel this transport opens: the destructor waits for it to be free.
    std::shared_ptr<std::mutex> m_readRole;
};

} // namespace platform::ipc
