// The floor side: the C client and server of floor_ipc.c under the common driver. With --spin-us N (before
// the driver's options) both ends spin for N us before they block, and the side is named floor_spin.
#include "floor_ipc.h"
#include "ipc_bench_driver.h"

#include <string>
#include <unistd.h>

namespace {

using ipcbench::Setup;

std::string socketPath(const Setup& setup) {
    return setup.workDir + "/floor.sock";
}

void countTask(void* context) {
    static_cast<ipcbench::DeliveryCounter*>(context)->requestDecoded();
}

class FloorClient final : public ipcbench::Client {
public:
    FloorClient(int fd, const ipcbench::WireSizes& sizes, long spinUs)
        : m_fd(fd), m_sizes(sizes), m_spinUs(spinUs) {}
    ~FloorClient() override { ::close(m_fd); }
    FloorClient(const FloorClient&) = delete;
    FloorClient& operator=(const FloorClient&) = delete;

    void getSupportInfo() override {
        check(floor_exchange(m_fd, FLOOR_SUPPORT, m_sizes.supportRequest, m_sizes.supportReply, m_spinUs));
    }
    void getTotalCount() override {
        check(floor_exchange(m_fd, FLOOR_COUNT, m_sizes.countRequest, m_sizes.countReply, m_spinUs));
    }
    void sendTask() override { check(floor_exchange(m_fd, FLOOR_TASK, m_sizes.taskRequest, 0, 0)); }

private:
    static void check(int result) {
        if (result != 0) {
            ipcbench::fail("floor: an exchange failed");
        }
    }
    int m_fd;
    ipcbench::WireSizes m_sizes;
    long m_spinUs;
};

class FloorSide final : public ipcbench::Side {
public:
    explicit FloorSide(long spinUs) : m_spinUs(spinUs) {}
    [[nodiscard]] const char* name() const override { return m_spinUs > 0 ? "floor_spin" : "floor"; }

    void serve(const Setup& setup, ipcbench::DeliveryCounter& counter, int readyFd) override {
        const int listenFd = floor_listen(socketPath(setup).c_str());
        if (listenFd < 0) {
            ipcbench::fail("floor: cannot listen on " + socketPath(setup));
        }
        const floor_service service{setup.sizes.supportReply, setup.sizes.countReply, m_spinUs, countTask,
                                    &counter};
        const char ready = 1;
        (void)::write(readyFd, &ready, 1);
        floor_serve(listenFd, &service);
    }

    std::unique_ptr<ipcbench::Client> connect(const Setup& setup) override {
        const int fd = floor_connect(socketPath(setup).c_str());
        if (fd < 0) {
            ipcbench::fail("floor: cannot connect");
        }
        return std::make_unique<FloorClient>(fd, setup.sizes, m_spinUs);
    }

    void handOff(const Setup& setup) override {
        const int fd = floor_connect(socketPath(setup).c_str());
        if (fd < 0 || floor_exchange(fd, FLOOR_TASK, setup.sizes.taskRequest, 0, 0) != 0) {
            ipcbench::fail("floor: a hand-off failed");
        }
        ::close(fd);
    }

private:
    long m_spinUs;
};

} // namespace

int main(int argc, char** argv) {
    const auto spin = ipcbench::takeSpinOption(argc, argv);
    FloorSide side(spin ? static_cast<long>(spin->count()) : 0);
    return ipcbench::runBenchmark(side, argc, argv);
}
