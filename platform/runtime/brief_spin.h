// Spinning on something for a few microseconds before going to sleep on it. A thread that sleeps has to be
// woken: the waker pays a system call and the sleeper tens of microseconds before it runs again (far more on
// a virtual machine, where the idle core itself has to be scheduled), which is longer than many of the waits
// a connection makes. Spinning costs the spinning core for at most the budget and nothing else.
#pragma once

#include <chrono>
#include <sched.h>
#include <thread>

namespace platform {

// Tells the core that this thread is spinning, so that a sibling hyperthread gets the pipeline meanwhile.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Fewer cores than this and spinning costs more than it saves: the spinner takes the core that the thread it
// waits for (the client, the handler) needs.
constexpr unsigned kCoresForSpinning = 4;

// The cores this process may run on (its affinity mask, which a container or `taskset` narrows), not the
// machine's.
inline unsigned coresThisProcessMayUse() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    return std::thread::hardware_concurrency();
}

// `budget` where spinning can pay, else zero: what a spin before sleeping defaults to. A budget set
// explicitly is kept.
inline std::chrono::microseconds defaultSpinOnThisMachine(std::chrono::microseconds budget) {
    static const bool enoughCores = coresThisProcessMayUse() >= kCoresForSpinning;
    return enoughCores ? budget : std::chrono::microseconds{0};
}

// Asks `ready` again and again for up to `budget`; true as soon as it says so, false once the budget is
// spent. `ready` may itself make a system call that does not wait.
template <typename Ready> bool spinUntil(Ready&& ready, std::chrono::microseconds budget) {
    if (budget.count() <= 0) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + budget;
    for (unsigned spins = 0;; ++spins) {
        if (ready()) {
            return true;
        }
        cpuRelax();
        // The clock is read now and then: reading it costs about as much as a few rounds of asking.
        if (spins % 16 == 15 && std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

} // namespace platform
