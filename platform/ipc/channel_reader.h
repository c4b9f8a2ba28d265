// The incoming side of one open client channel: frames read from the socket and reported to the delegate,
// by the transport's own reader thread or, while a caller waits for its reply, by that caller.
#pragma once

#include "platform/ipc/frame.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/transport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::ipc {

// Whoever reads holds the read role for as long as it reads and reports, so frames are reported one at a
// time and in the order they arrived, whichever thread reads them. The reader thread waits for the socket
// without the role and takes it only to read; a waiting caller takes it and blocks in recv() itself, so the
// reply wakes the thread that wanted it and nobody else has to wake that thread afterwards.
class ChannelReader final : public CallerRead {
public:
    // `readRole` may be shared by the channels of one transport, one after the other.
    // A waiting caller reads without blocking for up to `spinBeforeSleep` before it blocks in recv().
    ChannelReader(std::shared_ptr<std::mutex> readRole, std::shared_ptr<UniqueFd> fd, std::uint64_t channel,
                  TransportDelegate& delegate, std::chrono::microseconds spinBeforeSleep);

    // Whether the calling thread holds `readRole` now (it is inside a read or a report).
    [[nodiscard]] static bool heldByThisThread(const std::mutex& readRole);

    // The reader thread's loop: until the stream ends (reported with channelClosed) or stop().
    void runOnReaderThread();

    // On a caller's thread, as CallerRead says.
    void readUntil(const std::function<bool()>& done) override;

    // Asks every reader to stop without reporting the end of the stream, and wakes them. Never waits, and
    // never takes the read role: it may be called from within a report.
    void stop();

private:
    enum class Outcome : std::uint8_t { More, Ended };

    // One recv() and the frames it completes, reported; with the read role held.
    Outcome readAndReport(int recvFlags);
    Outcome end(std::string reason);

    const std::shared_ptr<UniqueFd> m_fd; // shared with the transport until it closes
    const std::uint64_t m_channel;
    TransportDelegate& m_delegate;
    const std::chrono::microseconds m_spinBeforeSleep;
    std::atomic<bool> m_stopping{false};

    class Held;

    const std::shared_ptr<std::mutex> m_readRole;
    FrameAssembler m_assembler; // guarded by m_readRole
    bool m_ended = false;       // guarded by m_readRole
};

} // namespace platform::ipc
