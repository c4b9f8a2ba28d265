// The measurements every side of the connection-layer benchmark takes, whatever carries its bytes: each side
// (our connection layer, the plain-socket floor, sd-bus through dbus-daemon, Cap'n Proto RPC) supplies a
// service, a long-lived client and a short hand-off; this driver forks the service, drives the clients and
// prints one JSON line of figures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ipcbench {

// What each request and reply weighs on our own wire, frame header included. The references that carry
// opaque bytes (the floor, sd-bus) carry exactly these; Cap'n Proto carries the same fields in its own
// schema.
struct WireSizes {
    std::size_t supportRequest = 0;
    std::size_t supportReply = 0;
    std::size_t countRequest = 0;
    std::size_t countReply = 0;
    std::size_t taskRequest = 0;
};

// Shared between the benchmark and its forked service: the service counts every one-way request it has
// decoded and wakes the benchmark once the count reaches the target the benchmark set.
class DeliveryCounter {
public:
    // In the service, once per one-way request decoded.
    void requestDecoded();
    // In the benchmark, while the service is idle: starts a count towards `target`.
    void expect(std::uint64_t target);
    // In the benchmark: blocks until the count set by expect() is reached.
    void waitForTarget() const;

    int notifyRead = -1;
    int notifyWrite = -1;

private:
    std::atomic<std::uint64_t> m_decoded{0};
    std::atomic<std::uint64_t> m_target{0};
};

// Where a side's service listens and what it carries.
struct Setup {
    std::string workDir;    // a private temporary directory for sockets
    std::string busAddress; // sd-bus only: the private dbus-daemon's address
    WireSizes sizes;
};

// One long-lived client connection. Every call is what an agent process does: a reply operation returns
// once the reply has arrived and been decoded; a one-way operation returns once the request is handed to
// the transport.
class Client {
public:
    virtual ~Client() = default;
    virtual void getSupportInfo() = 0;
    virtual void getTotalCount() = 0;
    virtual void sendTask() = 0;
    // Returns once everything sent so far has left this process (a side that writes as it sends does
    // nothing).
    virtual void flush() {}
};

class Side {
public:
    virtual ~Side() = default;
    [[nodiscard]] virtual const char* name() const = 0;
    // Runs in the forked service process: listens, writes one byte to `readyFd` once clients can connect,
    // then serves until killed. Must call counter.requestDecoded() for every one-way task request decoded.
    virtual void serve(const Setup& setup, DeliveryCounter& counter, int readyFd) = 0;
    // In the benchmark process, from any thread, each call its own connection.
    [[nodiscard]] virtual std::unique_ptr<Client> connect(const Setup& setup) = 0;
    // The hand-off a one-shot process makes: connect, check the service's credentials, one task request,
    // close.
    virtual void handOff(const Setup& setup) = 0;
};

// Parses the command line (--dir DIR --bus ADDRESS --sizes a,b,c,d,e [--quick] [--only NAME]), forks the
// service, takes every measurement once and prints one JSON line: each latency and rate, and beside them the
// CPU each call cost the benchmark (the client) and the service, and the context switches of both, all taken
// over the timed window only. Returns the process's exit status.
int runBenchmark(Side& side, int argc, char** argv);

// Takes "--spin-us N" out of the command line, wherever it stands, and returns N; nothing when absent.
std::optional<std::chrono::microseconds> takeSpinOption(int& argc, char** argv);

// Ends the run with a message on standard error: a failed exchange must never yield a figure.
[[noreturn]] void fail(const std::string& why);

} // namespace ipcbench
