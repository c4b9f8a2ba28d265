// An in-memory transport for deterministic tests: a scripted service that can refuse channels and hold, drop
// or fail the frames sent to it, and that sends replies and closes channels when the test says so.
#pragma once

#include "platform/ipc/transport.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::ipc {

// What the fake does with each frame a connection sends.
enum class FakeDelivery {
    Deliver, // the service receives it (deliveredFrames), and the responder, if any, sees it
    Hold,    // kept aside (heldFrames) until releaseHeldFrames()
    Drop,    // accepted and lost, as a service that reads and ignores it
    Fail,    // send() fails with "ipc.send.closed", as a write to a vanished service does
};

// The test's side of the fake: shared by the test and the FakeTransport it gives a connection. Thread-safe.
// Events for the client (sendToClient, closeChannel) are delivered on the calling thread.
class FakeService {
public:
    using Responder = std::function<void(const Frame& frame, FakeService& service)>;

    // Later open() calls fail with `code` ("ipc.connect.no-socket" by default) until acceptConnections().
    void refuseConnections(std::string code = "ipc.connect.no-socket");
    void acceptConnections();
    void setDelivery(FakeDelivery delivery);
    // Called, with no lock held, for every delivered frame (also those released from hold).
    void setResponder(Responder responder);

    [[nodiscard]] std::size_t openCount() const;
    [[nodiscard]] std::vector<Endpoint> endpoints() const;
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] std::vector<Frame> deliveredFrames() const;
    [[nodiscard]] std::vector<Frame> heldFrames() const;
    [[nodiscard]] std::size_t droppedCount() const;
    // Delivers the held frames in the order they were sent.
    void releaseHeldFrames();

    // Sends a frame to the client on the open channel; false when none is open or `frameBytes` is not one
    // well-formed frame.
    bool sendToClient(std::span<const std::byte> frameBytes);
    // The service closes the open channel; false when none is open.
    bool closeChannel(std::string reason = "the service closed the connection");

private:
    friend class FakeTransport;

    Expected<void> open(const Endpoint& endpoint, std::uint64_t channel, TransportDelegate& delegate);
    Expected<void> send(std::span<const std::byte> frame);
    void close();
    void deliver(Frame frame);

    mutable std::mutex m_mutex;
    // Held while the delegate is called, so close() returns only once no call is running.
    std::mutex m_delegateMutex;
    std::optional<std::string> m_refusal;
    FakeDelivery m_delivery = FakeDelivery::Deliver;
    Responder m_responder;
    std::size_t m_openCount = 0;
    std::vector<Endpoint> m_endpoints;
    TransportDelegate* m_delegate = nullptr;
    std::uint64_t m_channel = 0;
    std::vector<Frame> m_delivered;
    std::deque<Frame> m_held;
    std::size_t m_dropped = 0;
};

class FakeTransport final : public Transport {
public:
    explicit FakeTransport(std::shared_ptr<FakeService> service) : m_service(std::move(service)) {}
    ~FakeTransport() override { m_service->close(); }

    [[nodiscard]] Expected<void> open(const Endpoint& endpoint, std::uint64_t channel,
                                      TransportDelegate& delegate) override {
        return m_service->open(endpoint, channel, delegate);
    }
    [[nodiscard]] Expected<void> send(std::span<const std::byte> frame) override {
        return m_service->send(frame);
    }
    void close() override { m_service->close(); }

private:
    std::shared_ptr<FakeService> m_service;
};

} // namespace platform::ipc
