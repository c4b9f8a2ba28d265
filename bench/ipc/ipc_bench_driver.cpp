// The measurements of the connection-layer benchmark, common to every side.
#include "ipc_bench_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <latch>
#include <new>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ipcbench {

std::optional<std::chrono::microseconds> takeSpinOption(int& argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--spin-us") == 0) {
            const long long micros = std::atoll(argv[i + 1]);
            for (int j = i; j + 2 <= argc; ++j) {
                argv[j] = argv[j + 2];
            }
            argc -= 2;
            return std::chrono::microseconds(micros);
        }
    }
    return std::nullopt;
}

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
    int isolatedHandOffs = 300;
    int handOffClients = 8;      // clients making hand-offs at once (the first target is judged with 8)
    int handOffClientsMany = 64; // and the second with as many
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

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The forked service, whose CPU clock and threads' context switches the benchmark reads.
pid_t gService = -1;

double cpuMicros(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) {
        fail("clock_gettime: " + std::string(std::strerror(errno)));
    }
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Context switches of every thread the service has now (its threads live as long as it does).
long serviceContextSwitches() {
    const std::string tasks = "/proc/" + std::to_string(gService) + "/task";
    DIR* directory = ::opendir(tasks.c_str());
    if (directory == nullptr) {
        fail("cannot list " + tasks);
    }
    long switches = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                switches += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    ::closedir(directory);
    return switches;
}

// What both processes have spent so far; the difference of two is what a timed window cost.
struct Usage {
    double clientCpuUs = 0;
    double serviceCpuUs = 0;
    long clientSwitches = 0;
    long serviceSwitches = 0;

    static Usage now() {
        clockid_t serviceClock{};
        if (::clock_getcpuclockid(gService, &serviceClock) != 0) {
            fail("clock_getcpuclockid of the service failed");
        }
        rusage self{};
        ::getrusage(RUSAGE_SELF, &self);
        return Usage{cpuMicros(CLOCK_PROCESS_CPUTIME_ID), cpuMicros(serviceClock),
                     self.ru_nvcsw + self.ru_nivcsw, serviceContextSwitches()};
    }
};

// A window's cost per call.
struct PerCall {
    double clientCpuUs = 0;
    double serviceCpuUs = 0;
    double clientSwitches = 0;
    double serviceSwitches = 0;

    static PerCall of(const Usage& before, const Usage& after, double calls) {
        return PerCall{(after.clientCpuUs - before.clientCpuUs) / calls,
                       (after.serviceCpuUs - before.serviceCpuUs) / calls,
                       static_cast<double>(after.clientSwitches - before.clientSwitches) / calls,
                       static_cast<double>(after.serviceSwitches - before.serviceSwitches) / calls};
    }
};

struct Latency {
    double medianUs = 0;
    double p99Us = 0;
    PerCall cost;
};

struct Rate {
    double perSecond = 0;
    PerCall cost; // per request or hand-off; a hand-off's client CPU is not taken (its clients are processes)
};

Latency roundTrips(Side& side, const Setup& setup, const Counts& counts, void (Client::*call)()) {
    auto client = side.connect(setup);
    for (int i = 0; i < counts.warmup; ++i) {
        ((*client).*call)();
    }
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(counts.roundTrips));
    const Usage before = Usage::now();
    for (int i = 0; i < counts.roundTrips; ++i) {
        const auto start = Clock::now();
        ((*client).*call)();
        micros.push_back(secondsSince(start) * 1e6);
    }
    const Usage after = Usage::now();
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100],
            PerCall::of(before, after, counts.roundTrips)};
}

// Requests per second that `clientCount` concurrent clients get decoded by the service. Each client is made,
// connected and warmed on the thread that uses it (some transports tie a connection to its thread).
Rate oneWayThroughput(Side& side, const Setup& setup, DeliveryCounter& counter, int clientCount, int total) {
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
    const int requests = perClient * clientCount;
    counter.expect(static_cast<std::uint64_t>(requests));
    const Usage before = Usage::now();
    const auto begin = Clock::now();
    start.count_down();
    counter.waitForTarget();
    const double seconds = secondsSince(begin);
    const Usage after = Usage::now();
    for (auto& thread : threads) {
        thread.join();
    }
    return {requests / seconds, PerCall::of(before, after, requests)};
}

// Hand-offs per second the service completes with `clientCount` one-shot clients at a time, each client a
// thread of this process.
Rate handOffRateFromThreads(Side& side, const Setup& setup, DeliveryCounter& counter, int clientCount,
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
    const Usage before = Usage::now();
    const auto begin = Clock::now();
    start.count_down();
    counter.waitForTarget();
    const double seconds = secondsSince(begin);
    const Usage after = Usage::now();
    for (auto& thread : threads) {
        thread.join();
    }
    return {perClient * clientCount / seconds, PerCall::of(before, after, perClient * clientCount)};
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
Rate handOffRateFromProcesses(DeliveryCounter& counter, int clientCount, int perClient) {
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
    const Usage before = Usage::now();
    const auto begin = Clock::now();
    ::close(startPipe[1]);
    counter.waitForTarget();
    const double seconds = secondsSince(begin);
    const Usage after = Usage::now();
    for (const pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail("a hand-off client failed");
        }
    }
    PerCall cost = PerCall::of(before, after, perClient * clientCount);
    cost.clientCpuUs = 0;
    cost.clientSwitches = 0;
    return {perClient * clientCount / seconds, cost};
}

Rate handOffRate(Side& side, const Setup& setup, DeliveryCounter& counter, const Counts& counts,
                 int clientCount) {
    const int perClient = counts.handOffs / clientCount;
    counter.expect(20);
    for (int i = 0; i < 20; ++i) {
        side.handOff(setup); // warms the service's paths
    }
    counter.waitForTarget();
    return counts.handOffProcesses ? handOffRateFromProcesses(counter, clientCount, perClient)
                                   : handOffRateFromThreads(side, setup, counter, clientCount, perClient);
}

// What one hand-off costs the service when nothing else is going on: hand-offs one at a time, each waited
// for and followed by a pause longer than any spin, so that every spin the service makes after a hand-off
// is counted and none is cut short by the next one.
PerCall isolatedHandOffCost(Side& side, const Setup& setup, DeliveryCounter& counter, const Counts& counts) {
    constexpr auto kPause = std::chrono::milliseconds(2);
    counter.expect(1);
    side.handOff(setup);
    counter.waitForTarget();
    std::this_thread::sleep_for(kPause);
    const Usage before = Usage::now();
    for (int i = 0; i < counts.isolatedHandOffs; ++i) {
        counter.expect(1);
        side.handOff(setup);
        counter.waitForTarget();
        std::this_thread::sleep_for(kPause);
    }
    const Usage after = Usage::now();
    return PerCall::of(before, after, counts.isolatedHandOffs);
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
                            .isolatedHandOffs = 30,
                            .handOffClients = counts.handOffClients,
                            .handOffClientsMany = counts.handOffClientsMany,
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
                 "support|count|oneway1|oneway8|oneway32|handoff|handoff64|isolated] [--handoff-clients N] "
                 "[--handoff-threads]");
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

    gService = service;
    // A measurement left out (--only) shows as 0.
    const Latency support =
        counts.wants("support") ? roundTrips(side, setup, counts, &Client::getSupportInfo) : Latency{};
    const Latency count =
        counts.wants("count") ? roundTrips(side, setup, counts, &Client::getTotalCount) : Latency{};
    const Rate oneWay1 =
        counts.wants("oneway1") ? oneWayThroughput(side, setup, *counter, 1, counts.oneWayTotal) : Rate{};
    const Rate oneWay8 =
        counts.wants("oneway8") ? oneWayThroughput(side, setup, *counter, 8, counts.oneWayTotal) : Rate{};
    const Rate oneWay32 =
        counts.wants("oneway32") ? oneWayThroughput(side, setup, *counter, 32, counts.oneWayTotal) : Rate{};
    const Rate handOffs8 =
        counts.wants("handoff") ? handOffRate(side, setup, *counter, counts, counts.handOffClients) : Rate{};
    const Rate handOffs64 = counts.wants("handoff64")
                                ? handOffRate(side, setup, *counter, counts, counts.handOffClientsMany)
                                : Rate{};
    const PerCall isolated =
        counts.wants("isolated") ? isolatedHandOffCost(side, setup, *counter, counts) : PerCall{};

    ::kill(service, SIGTERM); // not SIGKILL: a profiler running the service writes its figures on the way out
    int status = 0;
    ::waitpid(service, &status, 0);
    std::printf("{\"side\": \"%s\"", side.name());
    const auto latency = [](const char* name, const Latency& figure) {
        std::printf(", \"%s_median_us\": %.2f, \"%s_p99_us\": %.2f", name, figure.medianUs, name,
                    figure.p99Us);
    };
    const auto cost = [](const char* name, const PerCall& figure) {
        std::printf(", \"%s_client_cpu_us\": %.2f, \"%s_service_cpu_us\": %.2f, \"%s_client_cs\": %.3f, "
                    "\"%s_service_cs\": %.3f",
                    name, figure.clientCpuUs, name, figure.serviceCpuUs, name, figure.clientSwitches, name,
                    figure.serviceSwitches);
    };
    const auto rate = [&cost](const char* name, const char* unit, const Rate& figure) {
        std::printf(", \"%s_%s\": %.0f", name, unit, figure.perSecond);
        cost(name, figure.cost);
    };
    latency("support", support);
    cost("support", support.cost);
    latency("count", count);
    cost("count", count.cost);
    rate("oneway1", "rps", oneWay1);
    rate("oneway8", "rps", oneWay8);
    rate("oneway32", "rps", oneWay32);
    rate("handoff8", "cps", handOffs8);
    rate("handoff64", "cps", handOffs64);
    cost("isolated", isolated);
    std::printf("}\n");
    std::fflush(stdout);
    return 0;
}

} // namespace ipcbench
