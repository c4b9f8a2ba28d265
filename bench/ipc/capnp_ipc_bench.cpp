// The Cap'n Proto side: the Helper interface of helper_bench.capnp served over a Unix socket by a two-party
// RPC server, called by two-party RPC clients that check the service's credentials first.
#include "helper_bench.capnp.h"
#include "ipc_bench_driver.h"
#include "sample_values.h"

#include <capnp/rpc-twoparty.h>
#include <cstring>
#include <kj/async-io.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using ipcbench::fail;

std::string socketPath(const ipcbench::Setup& setup) {
    return setup.workDir + "/capnp.sock";
}

kj::StringPtr textOf(std::string_view value) {
    return kj::StringPtr(value.data(), value.size()); // every sample is a literal, so NUL-terminated
}

// Reading a text the way a service uses it: every byte looked at.
std::size_t touch(capnp::Text::Reader text) {
    std::size_t sum = 0;
    for (char c : text) {
        sum += static_cast<unsigned char>(c);
    }
    return sum;
}

// Cap'n Proto's generated server classes have public non-virtual destructors by design; kj::heap deletes
// through the concrete class.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class HelperService final : public Helper::Server {
public:
    explicit HelperService(ipcbench::DeliveryCounter& counter) : m_counter(counter) {}

    kj::Promise<void> getSupportInfo(GetSupportInfoContext context) override {
        using S = ipcbench::SupportSample;
        auto info = context.getResults().initInfo();
        info.setCompany(textOf(S::company));
        info.setLogoLoc(textOf(S::logoLoc));
        info.setPhone(textOf(S::phone));
        info.setEmail(textOf(S::email));
        info.setTcStatus(textOf(S::tcStatus));
        info.setTcLink(textOf(S::tcLink));
        info.setAcceptedDate(S::acceptedDate);
        return kj::READY_NOW;
    }

    kj::Promise<void> getTotalCount(GetTotalCountContext context) override {
        std::size_t seen = 0;
        for (auto filter : context.getParams().getFilters()) {
            seen += touch(filter) > 0 ? 1 : 0;
        }
        if (seen != ipcbench::kCountFilters.size()) {
            fail("capnp: a count request without its filters");
        }
        auto results = context.getResults();
        results.setTotal(ipcbench::kCounts[0]);
        results.setPending(ipcbench::kCounts[1]);
        results.setFailed(ipcbench::kCounts[2]);
        results.setAll(ipcbench::kCounts[3]);
        return kj::READY_NOW;
    }

    kj::Promise<void> executeTaskScript(ExecuteTaskScriptContext context) override {
        taskReceived(context.getParams());
        return kj::READY_NOW;
    }

    kj::Promise<void> executeTaskScriptAndAnswer(ExecuteTaskScriptAndAnswerContext context) override {
        taskReceived(context.getParams());
        return kj::READY_NOW;
    }

private:
    template <typename Params> void taskReceived(Params params) {
        if (params.getScript().size() != ipcbench::kTaskScriptBytes ||
            touch(params.getScriptReferenceId()) == 0 || touch(params.getScript()) == 0 ||
            !params.getReportToServer()) {
            fail("capnp: a task request that is not the one sent");
        }
        m_counter.requestDecoded();
    }

    ipcbench::DeliveryCounter& m_counter;
};

// Each thread runs its own event loop.
kj::AsyncIoContext& threadIo() {
    thread_local kj::AsyncIoContext io = kj::setupAsyncIo();
    return io;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        fail("capnp: socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A connected stream to a service run by root.
kj::Own<kj::AsyncIoStream> connectChecked(const std::string& path) {
    const sockaddr_un address = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0) {
        fail("capnp: cannot connect to " + path);
    }
    return threadIo().lowLevelProvider->wrapSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
}

class CapnpClient final : public ipcbench::Client {
public:
    explicit CapnpClient(const std::string& path)
        : m_io(threadIo()), m_stream(connectChecked(path)), m_rpc(*m_stream),
          m_helper(m_rpc.bootstrap().castAs<Helper>()), m_script(ipcbench::taskScript()) {}
    // kj's destructors may throw; a client that fails to close ends the run.
    ~CapnpClient() noexcept override {} // NOLINT(modernize-use-equals-default)
    CapnpClient(const CapnpClient&) = delete;
    CapnpClient& operator=(const CapnpClient&) = delete;

    void getSupportInfo() override {
        auto response = m_helper.getSupportInfoRequest().send().wait(m_io.waitScope);
        auto info = response.getInfo();
        const std::size_t seen = touch(info.getCompany()) + touch(info.getLogoLoc()) +
                                 touch(info.getPhone()) + touch(info.getEmail()) + touch(info.getTcStatus()) +
                                 touch(info.getTcLink());
        if (seen == 0 || info.getAcceptedDate() != ipcbench::SupportSample::acceptedDate) {
            fail("capnp: the support reply is not the one sent");
        }
    }

    void getTotalCount() override {
        auto request = m_helper.getTotalCountRequest();
        auto filters = request.initFilters(ipcbench::kCountFilters.size());
        for (unsigned i = 0; i < ipcbench::kCountFilters.size(); ++i) {
            filters.set(i, textOf(ipcbench::kCountFilters[i]));
        }
        auto response = request.send().wait(m_io.waitScope);
        if (response.getAll() != ipcbench::kCounts[3]) {
            fail("capnp: the count reply is not the one sent");
        }
    }

    // Resolves at once while the flow-control window has room, so requests stream without a round trip each.
    void sendTask() override {
        auto request = m_helper.executeTaskScriptRequest();
        request.setScriptReferenceId(textOf(ipcbench::kTaskReferenceId));
        request.setScript(kj::StringPtr(m_script.c_str(), m_script.size()));
        request.setReportToServer(true);
        request.send().wait(m_io.waitScope);
    }

    // A stream is finished by an ordinary call: its answer comes after every streamed call was delivered.
    void flush() override { getTotalCount(); }

    void sendTaskAndWait() {
        auto request = m_helper.executeTaskScriptAndAnswerRequest();
        request.setScriptReferenceId(textOf(ipcbench::kTaskReferenceId));
        request.setScript(kj::StringPtr(m_script.c_str(), m_script.size()));
        request.setReportToServer(true);
        request.send().wait(m_io.waitScope);
    }

private:
    kj::AsyncIoContext& m_io;
    kj::Own<kj::AsyncIoStream> m_stream;
    capnp::TwoPartyClient m_rpc;
    Helper::Client m_helper;
    std::string m_script;
};

class CapnpSide final : public ipcbench::Side {
public:
    [[nodiscard]] const char* name() const override { return "capnp"; }

    void serve(const ipcbench::Setup& setup, ipcbench::DeliveryCounter& counter, int readyFd) override {
        auto& io = threadIo();
        const std::string path = socketPath(setup);
        const sockaddr_un address = addressOf(path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::unlink(path.c_str());
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, SOMAXCONN) != 0) {
            fail("capnp: cannot listen on " + path);
        }
        auto listener =
            io.lowLevelProvider->wrapListenSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
        capnp::TwoPartyServer server(kj::heap<HelperService>(counter));
        const char ready = 1;
        (void)::write(readyFd, &ready, 1);
        server.listen(*listener).wait(io.waitScope);
    }

    std::unique_ptr<ipcbench::Client> connect(const ipcbench::Setup& setup) override {
        return std::make_unique<CapnpClient>(socketPath(setup));
    }

    void handOff(const ipcbench::Setup& setup) override {
        CapnpClient client(socketPath(setup));
        client.sendTaskAndWait();
    }
};

} // namespace

int main(int argc, char** argv) {
    CapnpSide side;
    return ipcbench::runBenchmark(side, argc, argv);
}
