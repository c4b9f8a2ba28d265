// The in-memory transport: scripted opens, frame delivery modes and service-side events.
#include "tests/support/fake_transport.h"

namespace platform::ipc {

void FakeService::refuseConnections(std::string code) {
    const std::lock_guard lock(m_mutex);
    m_refusal = std::move(code);
}

void FakeService::acceptConnections() {
    const std::lock_guard lock(m_mutex);
    m_refusal.reset();
}

void FakeService::setDelivery(FakeDelivery delivery) {
    const std::lock_guard lock(m_mutex);
    m_delivery = delivery;
}

void FakeService::setResponder(Responder responder) {
    const std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

std::size_t FakeService::openCount() const {
    const std::lock_guard lock(m_mutex);
    return m_openCount;
}

std::vector<Endpoint> FakeService::endpoints() const {
    const std::lock_guard lock(m_mutex);
    return m_endpoints;
}

bool FakeService::isOpen() const {
    const std::lock_guard lock(m_mutex);
    return m_delegate != nullptr;
}

std::vector<Frame> FakeService::deliveredFrames() const {
    const std::lock_guard lock(m_mutex);
    return m_delivered;
}

std::vector<Frame> FakeService::heldFrames() const {
    const std::lock_guard lock(m_mutex);
    return {m_held.begin(), m_held.end()};
}

std::size_t FakeService::droppedCount() const {
    const std::lock_guard lock(m_mutex);
    return m_dropped;
}

void FakeService::releaseHeldFrames() {
    std::deque<Frame> held;
    {
        const std::lock_guard lock(m_mutex);
        held.swap(m_held);
    }
    for (auto& frame : held) {
        deliver(std::move(frame));
    }
}

bool FakeService::sendToClient(std::span<const std::byte> frameBytes) {
    auto frame = parseFrame(frameBytes);
    if (!frame) {
        return false;
    }
    const std::lock_guard delegateLock(m_delegateMutex);
    TransportDelegate* delegate = nullptr;
    std::uint64_t channel = 0;
    {
        const std::lock_guard lock(m_mutex);
        delegate = m_delegate;
        channel = m_channel;
    }
    if (delegate == nullptr) {
        return false;
    }
    delegate->channelReceivedFrame(channel, std::move(*frame));
    return true;
}

bool FakeService::closeChannel(std::string reason) {
    const std::lock_guard delegateLock(m_delegateMutex);
    TransportDelegate* delegate = nullptr;
    std::uint64_t channel = 0;
    {
        const std::lock_guard lock(m_mutex);
        delegate = std::exchange(m_delegate, nullptr);
        channel = m_channel;
    }
    if (delegate == nullptr) {
        return false;
    }
    delegate->channelClosed(channel, std::move(reason));
    return true;
}

Expected<void> FakeService::open(const Endpoint& endpoint, std::uint64_t channel,
                                 TransportDelegate& delegate) {
    close();
    const std::lock_guard lock(m_mutex);
    m_endpoints.push_back(endpoint);
    if (m_refusal) {
        return makeError(*m_refusal, "the fake service refuses connections to " + endpoint.socketPath);
    }
    ++m_openCount;
    m_delegate = &delegate;
    m_channel = channel;
    return {};
}

Expected<void> FakeService::send(std::span<const std::byte> frameBytes) {
    auto frame = parseFrame(frameBytes);
    FakeDelivery delivery = FakeDelivery::Deliver;
    {
        const std::lock_guard lock(m_mutex);
        if (m_delegate == nullptr) {
            return makeError("ipc.send.not-open", "no channel is open");
        }
        delivery = m_delivery;
    }
    if (!frame) {
        // The connection only writes frames it made; anything else is a bug the test should see.
        return makeError("ipc.send.failed",
                         "the fake service got a malformed frame: " + frame.error().describe());
    }
    switch (delivery) {
    case FakeDelivery::Deliver:
        deliver(std::move(*frame));
        return {};
    case FakeDelivery::Hold: {
        const std::lock_guard lock(m_mutex);
        m_held.push_back(std::move(*frame));
        return {};
    }
    case FakeDelivery::Drop: {
        const std::lock_guard lock(m_mutex);
        ++m_dropped;
        return {};
    }
    case FakeDelivery::Fail:
        return makeError("ipc.send.closed", "the fake service fails the write");
    }
    return {};
}

void FakeService::close() {
    const std::lock_guard delegateLock(m_delegateMutex);
    const std::lock_guard lock(m_mutex);
    m_delegate = nullptr;
}

void FakeService::deliver(Frame frame) {
    Responder responder;
    {
        const std::lock_guard lock(m_mutex);
        m_delivered.push_back(frame);
        responder = m_responder;
    }
    if (responder) {
        responder(frame, *this);
    }
}

} // namespace platform::ipc
