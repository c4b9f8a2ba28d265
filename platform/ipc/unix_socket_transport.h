// The real transport: a Unix-domain stream socket on the file system, with the service's credentials checked
// before the first byte.
#pragma once

#include "platform/ipc/socket_io.h"
#include "platform/ipc/transport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace platform::ipc {

class ChannelReader;

struct UnixSocketTransportOptions {
    // Bounds connect() and each send: a wedged service cannot hold the caller longer than this.
    std::chrono::milliseconds sendTimeout{5000};
    // Room for whole requests to sit in the socket while nobody reads them, so a sender can write them and
    // exit without waiting for the service. The buffer is raised to this once the channel has carried more
    // than a fresh socket surely holds (16 KiB), and to a frame's size before a larger frame is sent.
    std::size_t sendBufferBytes = std::size_t{2} * 1024 * 1024;
};

// Opens channels with socket(AF_UNIX, SOCK_STREAM) + connect() to the endpoint's path (never an abstract
// socket) and checks SO_PEERCRED. From the first frame written on, reads the service's frames on a thread of
// its own and reports them, and the end of the stream, to the delegate; a caller waiting for a reply may read
// them on its own thread instead (callerRead()). The delegate may call back into the
// transport from there (reportsOnOwnThread()); close() therefore does not wait for the reader, the
// destructor does.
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
    struct Readers;

    std::shared_ptr<ChannelReader> m_incoming; // the open channel's, shared with whoever reads it
    std::thread m_reader;
    std::shared_ptr<Readers> m_readers;
};

} // namespace platform::ipc
