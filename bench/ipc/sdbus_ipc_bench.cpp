// The sd-bus side: a service that owns a name on a private dbus-daemon and clients that call its methods
// through the daemon, as a D-Bus system service and its callers would. Every request and reply carries as
// many bytes as our frames, as one array-of-bytes argument.
#include "ipc_bench_driver.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace {

using ipcbench::fail;

constexpr const char* kName = "org.phbench.Helper";
constexpr const char* kPath = "/org/phbench/Helper";
constexpr const char* kInterface = "org.phbench.Helper";

struct ServiceState {
    ipcbench::WireSizes sizes;
    ipcbench::DeliveryCounter* counter = nullptr;
    std::vector<std::uint8_t> filler;
};

void check(int result, const char* what) {
    if (result < 0) {
        fail(std::string("sd-bus: ") + what + ": " + std::strerror(-result));
    }
}

sd_bus* openBus(const std::string& address) {
    sd_bus* bus = nullptr;
    check(sd_bus_new(&bus), "sd_bus_new");
    check(sd_bus_set_address(bus, address.c_str()), "sd_bus_set_address");
    check(sd_bus_set_bus_client(bus, 1), "sd_bus_set_bus_client");
    check(sd_bus_start(bus), "sd_bus_start");
    return bus;
}

// The request's bytes, read out of the message as a service decodes its argument.
std::size_t readBytes(sd_bus_message* message) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    const int read = sd_bus_message_read_array(message, 'y', &bytes, &size);
    return read < 0 ? 0 : size;
}

int replyWith(sd_bus_message* call, const ServiceState& state, std::size_t size) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) {
        result = sd_bus_message_append_array(reply, 'y', state.filler.data(), size);
    }
    if (result >= 0) {
        result = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return result;
}

int onSupport(sd_bus_message* call, void* data, sd_bus_error* /*error*/) {
    const auto& state = *static_cast<const ServiceState*>(data);
    if (readBytes(call) != state.sizes.supportRequest) {
        fail("sd-bus: a support request of the wrong size");
    }
    return replyWith(call, state, state.sizes.supportReply);
}

int onCount(sd_bus_message* call, void* data, sd_bus_error* /*error*/) {
    const auto& state = *static_cast<const ServiceState*>(data);
    if (readBytes(call) != state.sizes.countRequest) {
        fail("sd-bus: a count request of the wrong size");
    }
    return replyWith(call, state, state.sizes.countReply);
}

int onTask(sd_bus_message* call, void* data, sd_bus_error* /*error*/) {
    const auto& state = *static_cast<const ServiceState*>(data);
    if (readBytes(call) != state.sizes.taskRequest) {
        fail("sd-bus: a task request of the wrong size");
    }
    state.counter->requestDecoded();
    return 0;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSupportInfo", "ay", "ay", onSupport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetTotalCount", "ay", "ay", onCount, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ExecuteTask", "ay", "", onTask,
                  SD_BUS_VTABLE_UNPRIVILEGED | SD_BUS_VTABLE_METHOD_NO_REPLY),
    SD_BUS_VTABLE_END};

class BusClient final : public ipcbench::Client {
public:
    explicit BusClient(const ipcbench::Setup& setup)
        : m_bus(openBus(setup.busAddress)), m_sizes(setup.sizes), m_filler(64 * 1024, 0x5a) {}
    ~BusClient() override { sd_bus_flush_close_unref(m_bus); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    void getSupportInfo() override { call("GetSupportInfo", m_sizes.supportRequest, m_sizes.supportReply); }
    void getTotalCount() override { call("GetTotalCount", m_sizes.countRequest, m_sizes.countReply); }

    void sendTask() override {
        sd_bus_message* message = newCall("ExecuteTask", m_sizes.taskRequest);
        check(sd_bus_message_set_expect_reply(message, 0), "sd_bus_message_set_expect_reply");
        int sent = sd_bus_send(m_bus, message, nullptr);
        if (sent == -ENOBUFS) { // the connection's write queue is full: wait for the daemon to take it
            check(sd_bus_flush(m_bus), "sd_bus_flush");
            sent = sd_bus_send(m_bus, message, nullptr);
        }
        check(sent, "sd_bus_send");
        sd_bus_message_unref(message);
    }

    void flush() override { check(sd_bus_flush(m_bus), "sd_bus_flush"); }

private:
    sd_bus_message* newCall(const char* member, std::size_t size) {
        sd_bus_message* message = nullptr;
        check(sd_bus_message_new_method_call(m_bus, &message, kName, kPath, kInterface, member),
              "sd_bus_message_new_method_call");
        check(sd_bus_message_append_array(message, 'y', m_filler.data(), size),
              "sd_bus_message_append_array");
        return message;
    }

    void call(const char* member, std::size_t requestSize, std::size_t replySize) {
        sd_bus_message* message = newCall(member, requestSize);
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int called = sd_bus_call(m_bus, message, 0, &error, &reply);
        if (called < 0) {
            fail(std::string("sd-bus: ") + member + ": " + (error.message != nullptr ? error.message : ""));
        }
        if (readBytes(reply) != replySize) {
            fail(std::string("sd-bus: a reply of the wrong size to ") + member);
        }
        sd_bus_message_unref(reply);
        sd_bus_message_unref(message);
    }

    sd_bus* m_bus;
    ipcbench::WireSizes m_sizes;
    std::vector<std::uint8_t> m_filler;
};

class BusSide final : public ipcbench::Side {
public:
    [[nodiscard]] const char* name() const override { return "sdbus"; }

    void serve(const ipcbench::Setup& setup, ipcbench::DeliveryCounter& counter, int readyFd) override {
        ServiceState state{setup.sizes, &counter, std::vector<std::uint8_t>(64 * 1024, 0xa5)};
        sd_bus* bus = openBus(setup.busAddress);
        check(sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kVtable, &state),
              "sd_bus_add_object_vtable");
        check(sd_bus_request_name(bus, kName, 0), "sd_bus_request_name");
        const char ready = 1;
        (void)::write(readyFd, &ready, 1);
        for (;;) {
            const int processed = sd_bus_process(bus, nullptr);
            check(processed, "sd_bus_process");
            if (processed == 0) {
                check(sd_bus_wait(bus, UINT64_MAX), "sd_bus_wait");
            }
        }
    }

    std::unique_ptr<ipcbench::Client> connect(const ipcbench::Setup& setup) override {
        return std::make_unique<BusClient>(setup);
    }

    // Connect and authenticate to the daemon (which checks the client's credentials and, by its policy,
    // lets only root own the service's name), one request, flushed, then closed.
    void handOff(const ipcbench::Setup& setup) override {
        sd_bus* bus = openBus(setup.busAddress);
        static const std::vector<std::uint8_t> filler(64 * 1024, 0x5a);
        sd_bus_message* message = nullptr;
        check(sd_bus_message_new_method_call(bus, &message, kName, kPath, kInterface, "ExecuteTask"),
              "sd_bus_message_new_method_call");
        check(sd_bus_message_append_array(message, 'y', filler.data(), setup.sizes.taskRequest),
              "sd_bus_message_append_array");
        check(sd_bus_message_set_expect_reply(message, 0), "sd_bus_message_set_expect_reply");
        check(sd_bus_send(bus, message, nullptr), "sd_bus_send");
        sd_bus_message_unref(message);
        check(sd_bus_flush(bus), "sd_bus_flush");
        sd_bus_flush_close_unref(bus);
    }
};

} // namespace

int main(int argc, char** argv) {
    BusSide side;
    return ipcbench::runBenchmark(side, argc, argv);
}
