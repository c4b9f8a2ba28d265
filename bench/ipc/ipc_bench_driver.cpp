// The measurements of the connection-layer benchmark, common to every side.
#include "ipc_bench_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <new>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ipcbench {

void fail(const std::string& why) {
    std::fprintf(stderr, "ipc bench: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

void DeliveryCounter::requestDecoded() {
    if (m_decoded.fetch_add(1, std::memory_order_acq_rel) + 1 == m_target.load(std::memory_order_acquire)) {
        const char done = 1;
        (void)::write(notifyWrite, &done, 1);
    }
}

void DeliveryCounter::expect(std::uint64_t target) {
    m_decoded.store(0, std::memory_order_release);
    m_target.store(target, std::memory_order_release);
}

void DeliveryCounter::waitForTarget() const {
    pollfd ready{.fd = notifyRead, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 60'000) != 1) {
        fail("the service decoded " + std::to_string(m_decoded.load()) + " of " +
             std::to_string(m_target.load()) + " requests within a minute");
    }
    char done = 0;
    (void)::read(notifyRead, &done, 1);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
    int roundTrips = 3000;
    int warmup = 300;
    int oneWayTotal = 8000;
    int handOffs = 8000;
    int handOffClients = 8; // clients making hand-offs at once (the targets are judged with 8)
    // Each hand-off client a process of its own, as one-shot callers such as payload-helper are; false:
    // threads of the benchmark's process, which then also measures what they contend for inside it (its
    // allocator, its address space, the connection layer's shared state).
    bool handOffProcesses = true;
    std::string only; // one measurement alone (for a profiler), or all of them
    // Set in a hand-off client process (--handoff-child FD COUNT): its start pipe and its hand-offs.
    int childStartFd = -1;
    int childHandOffs = 0;
    [[nodiscard]] bool wants(std::string_view name) const { return only.empty() || only == name; }
};

struct Latency {
    double medianUs = 0;
    double p99Us = 0;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Latency roundTrips(Side& side, const Setup& setup, const Counts& counts, void (Client::*call)()) {
    auto client = side.connect(setup);
    for (int i = 0; i < counts.warmup; ++i) {
        ((*client).*call)();
    }
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(counts.roundTrips));
    for (int i = 0; i < counts.roundTrips; ++i) {
        const auto start = Clock::now();
        ((*client).*call)();
        micros.push_back(secondsSince(start) * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// Requests per second that `clientCount` concurrent clients get decoded by the service. Each client is made,
// connected and warmed on the thread that uses it (some transports tie a connection to its thread).
double oneWayThroughput(Side& side, const Setup& setup, DeliveryCounter& counter, int clientCount,
                        int total) {
    const int perClient = total / clientCount;
    std::latch connected(clientCount);
    std::latch start(1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clientCount; ++c) {
        threads.emplace_back([&, perClient] {
            auto client = side.connect(setup);
            client->getTotalCount();
            connected.count_down();
            start.wait();
            for (int i = 0; i < perClient; ++i) {
                client->sendTask();
            }
            client->flush();
        });
    }
    connected.wait();
    counter.expect(static_cast<std::uint64_t>(perClient) * static_cast<std::uint64_t>(clientCount));
    const auto begin = Clock::now();
    start.count_down();
    counter.waitForTarget();
    const double seconds = secondsSince(begin);
    for (auto& thread : threads) {
        thread.join();
    }
    return perClient * clientCount / seconds;
}

// Hand-offs per second the service completes with `clientCount` one-shot clients at a time, each client a
// thread of this process.
double handOffRateFromThreads(Side& side, const Setup& setup, DeliveryCounter& counter, int clientCount,
                              int perClient) {
    counter.expect(static_cast<std::uint64_t>(perClient) * static_cast<std::uint64_t>(clientCount));
    std::latch start(1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clientCount; ++c) {
        threads.emplace_back([&start, &side, &setup, perClient] {
            start.wait();
            for (int i = 0; i < perClient; ++i) {
                side.handOff(setup);
            }
        });
    }
    const auto begin = Clock::now();
    start.count_down();
    counter.waitForTarget();
    const double seconds = secondsSince(begin);
    for (auto& thread : threads) {
        thread.join();
    }
    return perClient * clientCount / seconds;
}

// The benchmark's own command line, for the hand-off clients it starts.
std::vector<std::string>& ownArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

// A hand-off client process: makes two hand-offs of its own first (its first connection pays for what a
// process sets up once), waits until `startFd` reaches its end, then makes `handOffs` more.
int runHandOffClient(Side& side, const Setup& setup, int startFd, int handOffs) {
    constexpr int kWarmup = 2;
    for (int i = 0; i < kWarmup; ++i) {
        side.handOff(setup);
    }
    char byte = 0;
    (void)::read(startFd, &byte, 1);
    for (int i = 0; i < handOffs; ++i) {
        side.handOff(setup);
    }
    return 0;
}

// The same with each client a process of its own: this program started afresh (a forked copy would share
// whatever this process set up for its own connections, such as an event loop's epoll set), told to be one
// hand-off client.
double handOffRateFromProcesses(DeliveryCounter& counter, int clientCount, int perClient) {
    constexpr int kChildWarmup = 2;
    int startPipe[2] = {-1, -1};
    if (::pipe2(startPipe, O_CLOEXEC) != 0) {
        fail("cannot make the start pipe");
    }
    std::vector<std::string> arguments = ownArguments();
    arguments.insert(arguments.end(),
                     {"--handoff-child", std::to_string(startPipe[0]), std::to_string(perClient)});
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    counter.expect(static_cast<std::uint64_t>(kChildWarmup) * static_cast<std::uint64_t>(clientCount));
    std::vector<pid_t> children;
    for (int c = 0; c < clientCount; ++c) {
        const pid_t child = ::fork();
        if (child < 0) {
            fail("cannot fork a hand-off client");
        }
        if (child == 0) {
            ::close(startPipe[1]);
            (void)::fcntl(startPipe[0], F_SETFD, 0); // kept across the exec
            ::execv("/proc/self/exe", argv.data());
            std::_Exit(127);
        }
        children.push_back(child);
    }
    ::close(startPipe[0]);
    counter.waitForTarget();
    counter.expect(static_cast<std::uint64_t>(perClient) * static_cast<std::uint64_t>(clientCount));
    const auto begin = Clock::now();
    ::close(startPipe[1]);
    counter.waitForTarget();
    const double seconds = secondsSince(begin);
    for (const pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail("a hand-off client failed");
        }
    }
    return perClient * clientCount / seconds;
}

double handOffRate(Side& side, const Setup& setup, DeliveryCounter& counter, const Counts& counts) {
    const int perClient = counts.handOffs / counts.handOffClients;
    counter.expect(20);
    for (int i = 0; i < 20; ++i) {
        side.handOff(setup); // warms the service's paths
    }
    counter.waitForTarget();
    return counts.handOffProcesses
               ? handOffRateFromProcesses(counter, counts.handOffClients, perClient)
               : handOffRateFromThreads(side, setup, counter, counts.handOffClients, perClient);
}

bool parseSizes(const char* text, WireSizes& sizes) {
    std::size_t* fields[] = {&sizes.supportRequest, &sizes.supportReply, &sizes.countRequest,
                             &sizes.countReply, &sizes.taskRequest};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (errno != 0 || end == text || value < 32 || value > (1u << 20)) {
            return false;
        }
        *fields[i] = value;
        text = end;
        if (i + 1 < std::size(fields)) {
            if (*text != ',') {
                return false;
            }
            ++text;
        }
    }
    return *text == '\0';
}

void parseArguments(int argc, char** argv, Setup& setup, Counts& counts) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--quick") {
            counts = Counts{.roundTrips = 300,
                            .warmup = 50,
                            .oneWayTotal = 800,
                            .handOffs = 800,
                            .handOffClients = counts.handOffClients,
                            .handOffProcesses = counts.handOffProcesses,
                            .only = counts.only,
                            .childStartFd = counts.childStartFd,
                            .childHandOffs = counts.childHandOffs};
        } else if (option == "--handoff-child" && i + 2 < argc) {
            counts.childStartFd = std::atoi(argv[++i]);
            counts.childHandOffs = std::atoi(argv[++i]);
        } else if (option == "--handoff-threads") {
            counts.handOffProcesses = false;
        } else if (option == "--only" && i + 1 < argc) {
            counts.only = argv[++i];
        } else if (option == "--handoff-clients" && i + 1 < argc) {
            counts.handOffClients = std::atoi(argv[++i]);
            if (counts.handOffClients < 1 || counts.handOffClients > 64) {
                fail("--handoff-clients takes a number from 1 to 64");
            }
        } else if (option == "--dir" && i + 1 < argc) {
            setup.workDir = argv[++i];
        } else if (option == "--bus" && i + 1 < argc) {
            setup.busAddress = argv[++i];
        } else if (option == "--sizes" && i + 1 < argc) {
            if (!parseSizes(argv[++i], setup.sizes)) {
                fail("--sizes takes five byte counts between 32 and 1 MiB, separated by commas");
            }
        } else {
            fail("usage: " + std::string(argv[0]) +
                 " --dir DIR --sizes A,B,C,D,E [--bus ADDRESS] [--quick] [--only "
                 "support|count|oneway1|oneway8|handoff] [--handoff-clients N] [--handoff-threads]");
        }
    }
    if (setup.workDir.empty() || setup.sizes.taskRequest == 0) {
        fail("--dir and --sizes are required");
    }
}

} // namespace

int runBenchmark(Side& side, int argc, char** argv) {
    Setup setup;
    Counts counts;
    parseArguments(argc, argv, setup, counts);
    if (counts.childStartFd >= 0) {
        return runHandOffClient(side, setup, counts.childStartFd, counts.childHandOffs);
    }
    ownArguments().assign(argv, argv + argc);

    void* shared =
        ::mmap(nullptr, sizeof(DeliveryCounter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        fail("mmap: " + std::string(std::strerror(errno)));
    }
    auto* counter = new (shared) DeliveryCounter;
    int notify[2];
    int ready[2];
    if (::pipe2(notify, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
        fail("pipe: " + std::string(std::strerror(errno)));
    }
    counter->notifyRead = notify[0];
    counter->notifyWrite = notify[1];

    // Forked before this process starts a thread, so the service is a clean single-threaded process.
    const pid_t service = ::fork();
    if (service < 0) {
        fail("fork: " + std::string(std::strerror(errno)));
    }
    if (service == 0) {
        ::close(ready[0]);
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a benchmark that failed
        side.serve(setup, *counter, ready[1]);
        std::_Exit(0);
    }
    ::close(ready[1]);
    pollfd started{.fd = ready[0], .events = POLLIN, .revents = 0};
    char byte = 0;
    if (::poll(&started, 1, 30'000) != 1 || ::read(ready[0], &byte, 1) != 1) {
        ::kill(service, SIGKILL);
        fail(std::string(side.name()) + ": the service did not start");
    }

    // A measurement left out (--only) shows as 0.
    const Latency support =
        counts.wants("support") ? roundTrips(side, setup, counts, &Client::getSupportInfo) : Latency{};
    const Latency count =
        counts.wants("count") ? roundTrips(side, setup, counts, &Client::getTotalCount) : Latency{};
    const double oneWay1 =
        counts.wants("oneway1") ? oneWayThroughput(side, setup, *counter, 1, counts.oneWayTotal) : 0;
    const double oneWay8 =
        counts.wants("oneway8") ? oneWayThroughput(side, setup, *counter, 8, counts.oneWayTotal) : 0;
    const double handOffs8 = counts.wants("handoff") ? handOffRate(side, setup, *counter, counts) : 0;

    ::kill(service, SIGTERM); // not SIGKILL: a profiler running the service writes its figures on the way out
    int status = 0;
    ::waitpid(service, &status, 0);
    std::printf("{\"side\": \"%s\", \"support_median_us\": %.2f, \"support_p99_us\": %.2f, "
                "\"count_median_us\": %.2f, \"count_p99_us\": %.2f, \"oneway1_rps\": %.0f, "
                "\"oneway8_rps\": %.0f, \"handoff8_cps\": %.0f}\n",
                side.name(), support.medianUs, support.p99Us, count.medianUs, count.p99Us, oneWay1, oneWay8,
                handOffs8);
    std::fflush(stdout);
    return 0;
}

} // namespace ipcbench
