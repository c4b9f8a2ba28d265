// Our side: an XpcListener service answering HelperProtocol operations, XpcConnection clients calling it
// through the typed HelperProtocol proxy, as the agent's processes do.
//
// ours_ipc_bench --print-sizes   prints the frame sizes of the five messages (the references carry as much)
// ours_ipc_bench --spin-us N ... sets how long the service's threads and a caller awaiting its reply spin
//                                 before they sleep (default: the connection layer's own defaults)
#include "helper_client/helper_protocol_proxy.h"
#include "helper_client/helper_protocol_table.h"
#include "ipc_bench_driver.h"
#include "platform/archive/platform_classes.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/unix_socket_transport.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/values/array.h"
#include "platform/values/date.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "records/register_records.h"
#include "records/support_info.h"
#include "sample_values.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using agent::HelperOperation;
using agent::HelperProtocolProxy;
using ipcbench::fail;
using platform::makeRef;
using platform::Ref;
using platform::ipc::Argument;

constexpr const char* kServiceName = "org.phbench.helper";

platform::String text(std::string_view value) {
    return platform::String::fromUtf8(value).value();
}

Ref<platform::String> textObject(std::string_view value) {
    return makeRef<platform::String>(text(value));
}

std::shared_ptr<const platform::ClassRegistry> recordRegistry() {
    static const auto registry = [] {
        auto made = std::make_shared<platform::ClassRegistry>();
        if (!platform::registerPlatformClasses(*made) || !agent::registerRecordClasses(*made)) {
            fail("cannot register the record classes");
        }
        return std::shared_ptr<const platform::ClassRegistry>(std::move(made));
    }();
    return registry;
}

Ref<platform::Object> supportInfo() {
    using S = ipcbench::SupportSample;
    return makeRef<agent::SupportInfo>(text(S::company), text(S::logoLoc), text(S::phone), text(S::email),
                                       text(S::tcStatus), text(S::tcLink), platform::Date(S::acceptedDate));
}

Ref<platform::Array> countFilters() {
    std::vector<Ref<platform::Object>> filters;
    for (std::string_view filter : ipcbench::kCountFilters) {
        filters.push_back(textObject(filter));
    }
    return makeRef<platform::Array>(std::move(filters));
}

std::vector<Argument> countReply() {
    std::vector<Argument> values;
    for (std::int64_t count : ipcbench::kCounts) {
        values.emplace_back(
            Ref<platform::Object>(makeRef<platform::Number>(platform::Number::fromInt64(count))));
    }
    return values;
}

struct TaskArguments {
    Ref<platform::String> referenceId = textObject(ipcbench::kTaskReferenceId);
    Ref<platform::String> script = textObject(ipcbench::taskScript());
};

// --spin-us, when given.
std::optional<std::chrono::microseconds>& spinOverride() {
    static std::optional<std::chrono::microseconds> spin;
    return spin;
}

// The transport a client connection uses: the default one unless --spin-us changes its reply spin.
std::unique_ptr<platform::ipc::Transport> clientTransport() {
    if (!spinOverride()) {
        return nullptr;
    }
    platform::ipc::UnixSocketTransportOptions options;
    options.spinBeforeSleep = *spinOverride();
    return std::make_unique<platform::ipc::UnixSocketTransport>(options);
}

platform::ipc::ServiceDirectories directories(const ipcbench::Setup& setup) {
    return platform::ipc::ServiceDirectories::underBase(setup.workDir, "");
}

void expectSent(const platform::Expected<void>& sent) {
    if (!sent) {
        fail("ours: a send was refused: " + sent.error().describe());
    }
}

void failOnError(const platform::ipc::XpcError& error) {
    fail("ours: " + std::string(error.debugDescription()));
}

Ref<HelperProtocolProxy> helperProxy(const Ref<platform::ipc::XpcConnection>& connection) {
    return makeRef<HelperProtocolProxy>(connection->remoteObjectProxyWithErrorHandler(failOnError));
}

// A caller that waits for its reply calls through a synchronous proxy, as a thread blocked in read() does on
// the other sides: the call returns once the reply handler has run.
Ref<HelperProtocolProxy> waitingProxy(const Ref<platform::ipc::XpcConnection>& connection) {
    return makeRef<HelperProtocolProxy>(
        connection->synchronousRemoteObjectProxyWithErrorHandler(failOnError));
}

} // namespace

namespace {

class OursClient final : public ipcbench::Client {
public:
    explicit OursClient(const ipcbench::Setup& setup)
        : m_connection(platform::ipc::XpcConnection::create(
              kServiceName, platform::ipc::XpcConnection::kPrivileged,
              platform::ipc::ConnectionSetup{clientTransport(), directories(setup), recordRegistry()})) {
        m_connection->setRemoteObjectInterface(agent::helperProtocolInterface());
        m_connection->resume();
        m_proxy = waitingProxy(m_connection);
    }
    ~OursClient() override { m_connection->invalidate(); }
    OursClient(const OursClient&) = delete;
    OursClient& operator=(const OursClient&) = delete;

    void getSupportInfo() override {
        expectSent(m_proxy->getSupportInfoWithReply([this](Ref<platform::Object> info) {
            if (!info || info->className() != agent::SupportInfo::runtimeClassName) {
                fail("ours: the support reply is not a SupportInfo");
            }
            m_replied = true;
        }));
        expectReplied();
    }

    void getTotalCount() override {
        expectSent(m_proxy->getTotalCountWithFilters(
            m_filters, [this](Ref<platform::Number> a, Ref<platform::Number> b, Ref<platform::Number> c,
                              Ref<platform::Number> d) {
                if (!a || !b || !c || !d) {
                    fail("ours: a count is missing from the reply");
                }
                m_replied = true;
            }));
        expectReplied();
    }

    void sendTask() override {
        expectSent(m_proxy->executeTaskSchedularScriptWithScriptReferenceID(m_task.referenceId, m_task.script,
                                                                            true));
    }

private:
    void expectReplied() {
        if (!m_replied) {
            fail("ours: a synchronous call returned before its reply had run");
        }
        m_replied = false;
    }

    Ref<platform::ipc::XpcConnection> m_connection;
    Ref<HelperProtocolProxy> m_proxy;
    Ref<platform::Array> m_filters = countFilters();
    TaskArguments m_task;
    bool m_replied = false;
};

class OursSide final : public ipcbench::Side {
public:
    [[nodiscard]] const char* name() const override { return "ours"; }

    void serve(const ipcbench::Setup& setup, ipcbench::DeliveryCounter& counter, int readyFd) override {
        const auto* support = &agent::helperOperation(HelperOperation::GetSupportInfoWithReply);
        const auto* count = &agent::helperOperation(HelperOperation::GetTotalCountWithFilters);
        const auto* task =
            &agent::helperOperation(HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID);
        const Ref<platform::Object> info = supportInfo();
        const std::vector<Argument> counts = countReply();

        platform::ipc::ListenerSetup listenerSetup;
        listenerSetup.serviceName = kServiceName;
        listenerSetup.privileged = true;
        listenerSetup.directories = directories(setup);
        listenerSetup.interface = agent::helperProtocolInterface();
        listenerSetup.registry = recordRegistry();
        if (spinOverride()) {
            listenerSetup.limits.spinBeforeSleep = *spinOverride();
        }
        listenerSetup.log = [](platform::LogPriority /*priority*/, std::string_view line) {
            fail("ours: the listener logged: " + std::string(line));
        };
        listenerSetup.onInvocation = [&](const platform::ipc::Invocation& invocation) {
            const platform::ipc::RemoteOperation* operation = &invocation.operation();
            platform::Expected<void> replied;
            if (operation == support) {
                const Argument values[] = {info};
                replied = invocation.reply(values);
            } else if (operation == count) {
                replied = invocation.reply(counts);
            } else if (operation == task && invocation.arguments().size() == 3) {
                counter.requestDecoded();
            } else {
                fail("ours: unexpected request " + invocation.selector());
            }
            if (!replied) {
                fail("ours: a reply failed: " + replied.error().describe());
            }
        };
        auto listener = platform::ipc::XpcListener::create(std::move(listenerSetup));
        if (!listener) {
            fail("ours: cannot listen: " + listener.error().describe());
        }
        const char ready = 1;
        (void)::write(readyFd, &ready, 1);
        for (;;) {
            ::pause();
        }
    }

    std::unique_ptr<ipcbench::Client> connect(const ipcbench::Setup& setup) override {
        return std::make_unique<OursClient>(setup);
    }

    // As the payload helper does it: a connection configured like its own, one one-way request, released.
    void handOff(const ipcbench::Setup& setup) override {
        static const TaskArguments taskArguments;
        auto connection = platform::ipc::XpcConnection::create(
            kServiceName, platform::ipc::XpcConnection::kPrivileged,
            platform::ipc::ConnectionSetup{nullptr, directories(setup), nullptr});
        connection->setRemoteObjectInterface(agent::helperProtocolInterface());
        connection->setInvalidationHandler([] {});
        connection->setInterruptionHandler([] {});
        connection->resume();
        auto proxy = helperProxy(connection);
        expectSent(proxy->executeTaskSchedularScriptWithScriptReferenceID(taskArguments.referenceId,
                                                                          taskArguments.script, true));
    }
};

std::size_t frameSize(platform::ipc::FrameKind kind, const platform::ipc::RemoteOperation& operation,
                      bool reply, std::span<const Argument> values) {
    auto payload = platform::ipc::encodePayload(operation.selector,
                                                reply ? operation.replies : operation.arguments, values);
    if (!payload) {
        fail("cannot encode " + operation.selector + ": " + payload.error().describe());
    }
    auto frame = platform::ipc::encodeFrame(kind, 1, *payload);
    if (!frame) {
        fail("cannot frame " + operation.selector + ": " + frame.error().describe());
    }
    return frame->size();
}

void printSizes() {
    using platform::ipc::FrameKind;
    const auto& support = agent::helperOperation(HelperOperation::GetSupportInfoWithReply);
    const auto& count = agent::helperOperation(HelperOperation::GetTotalCountWithFilters);
    const auto& task =
        agent::helperOperation(HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID);
    const TaskArguments taskArguments;
    const Argument supportValues[] = {supportInfo()};
    const Argument countArguments[] = {Ref<platform::Object>(countFilters())};
    const Argument taskValues[] = {Ref<platform::Object>(taskArguments.referenceId),
                                   Ref<platform::Object>(taskArguments.script), true};
    std::printf("%zu,%zu,%zu,%zu,%zu\n", frameSize(FrameKind::RequestExpectingReply, support, false, {}),
                frameSize(FrameKind::Reply, support, true, supportValues),
                frameSize(FrameKind::RequestExpectingReply, count, false, countArguments),
                frameSize(FrameKind::Reply, count, true, countReply()),
                frameSize(FrameKind::OneWayRequest, task, false, taskValues));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-sizes") == 0) {
        printSizes();
        return 0;
    }
    std::vector<char*> arguments(argv, argv + argc);
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (std::strcmp(arguments[i], "--spin-us") == 0) {
            spinOverride() = std::chrono::microseconds(std::atoll(arguments[i + 1]));
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                            arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            break;
        }
    }
    OursSide side;
    return ipcbench::runBenchmark(side, static_cast<int>(arguments.size()), arguments.data());
}
