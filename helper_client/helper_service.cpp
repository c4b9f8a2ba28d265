#include "helper_client/helper_service.h"

#include "helper_client/helper_class_registry.h"
#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol_dispatcher.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/ipc/socket_io.h"
#include "platform/runtime/log_quote.h"
#include "platform/runtime/service_notify.h"
#include "platform/runtime/socket_activation.h"
#include "platform/runtime/system_log.h"

#include <csignal>
#include <pthread.h>
#include <utility>

namespace agent {
namespace {

using platform::Expected;
using platform::ipc::Invocation;

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// The manager's socket when it started us by socket activation; nothing when we make our own.
Expected<std::optional<int>> activationSocket(const HelperServiceOptions& options) {
    Expected<std::vector<platform::ActivatedSocket>> sockets =
        platform::takeActivatedSockets(options.environment);
    if (!sockets) {
        return platform::Unexpected{sockets.error()};
    }
    return platform::chooseActivatedSocket(*sockets, options.serviceName);
}

void notify(const HelperServiceOptions& options, std::string_view state) {
    if (auto sent = platform::notifyServiceManager(state, options.environment); !sent) {
        options.log(platform::LogPriority::Warning,
                    "cannot tell the service manager " + std::string(state) + ": " + sent.error().describe());
    }
}

std::string signalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// How the listener hands over requests: one callback for every client, or one made per client.
struct RequestHandlers {
    std::function<void(Invocation)> onInvocation;
    std::function<std::function<void(Invocation)>(const platform::ipc::CallerIdentity&)> makeSessionHandler;
};

Expected<platform::ipc::ListenerSetup> listenerSetup(HelperServiceOptions& options,
                                                     RequestHandlers handlers) {
    platform::ipc::ListenerSetup setup;
    setup.serviceName = options.serviceName;
    setup.privileged = options.privileged;
    setup.directories = options.directories;
    setup.interface = helperProtocolInterface();
    setup.registry = options.registry;
    setup.log = options.log;
    setup.onInvocation = std::move(handlers.onInvocation);
    setup.makeSessionHandler = std::move(handlers.makeSessionHandler);
    Expected<std::optional<int>> activated = activationSocket(options);
    if (!activated) {
        return platform::Unexpected{activated.error()};
    }
    if (activated->has_value()) {
        setup.listeningSocket = platform::ipc::UniqueFd(**activated);
    }
    return setup;
}

void fillDefaults(HelperServiceOptions& options) {
    if (options.serviceName.empty()) {
        options.serviceName = HelperConstants::machServiceName();
    }
    if (!options.log) {
        options.log = [](platform::LogPriority priority, std::string_view line) {
            platform::log(priority, line);
        };
    }
}

Expected<HelperServiceStop> serve(RequestHandlers handlers, HelperServiceOptions options) {
    fillDefaults(options);
    if (!options.registry) {
        Expected<std::shared_ptr<const platform::ClassRegistry>> registry = helperClassRegistry();
        if (!registry) {
            return platform::Unexpected{registry.error()};
        }
        options.registry = std::move(*registry);
    }
    // Before the listener starts its threads, which inherit the mask.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Expected<platform::ipc::ListenerSetup> setup = listenerSetup(options, std::move(handlers));
    if (!setup) {
        return platform::Unexpected{setup.error()};
    }
    const bool activated = setup->listeningSocket.valid();
    Expected<std::unique_ptr<platform::ipc::XpcListener>> listener =
        platform::ipc::XpcListener::create(std::move(*setup));
    if (!listener) {
        return platform::Unexpected{listener.error()};
    }
    options.log(platform::LogPriority::Notice, "listening on " + (*listener)->socketPath() +
                                                   (activated ? " (socket from the service manager)" : ""));
    notify(options, "READY=1");

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    notify(options, "STOPPING=1");
    options.log(platform::LogPriority::Notice, "stopping on " + signalName(received));
    if (!(*listener)->stopAndDrain(options.drainGrace)) {
        options.log(platform::LogPriority::Error, "requests still unfinished after the grace of " +
                                                      std::to_string(options.drainGrace.count()) +
                                                      " ms were dropped");
    }
    listener->reset();
    return HelperServiceStop{received};
}

// Hands each request to `implementation`; replies go back on the requesting client's connection. `owner`
// keeps the implementation alive when the service owns it (empty when the caller of runHelperService does).
std::function<void(Invocation)> dispatcherFor(HelperProtocol& implementation,
                                              platform::Ref<HelperProtocol> owner,
                                              platform::LogFunction log) {
    return [&implementation, owner = std::move(owner), log = std::move(log)](const Invocation& invocation) {
        const std::optional<HelperOperation> operation = helperOperationForSelector(invocation.selector());
        if (!operation) {
            return; // the listener hands over only operations of the interface
        }
        GenericReply reply;
        if (invocation.expectsReply()) {
            // A reply fails mostly because the client left without reading it, which a client can do for
            // every request it sends: the line goes within that client's budget of lines.
            reply = [invocation](std::vector<platform::ipc::Argument> values) {
                if (auto replied = invocation.reply(values); !replied) {
                    invocation.logAboutCaller("reply to " + platform::quoteForLog(invocation.selector()) +
                                              " failed: " + replied.error().describe());
                }
            };
        }
        if (auto dispatched = dispatchToHelperProtocol(implementation, *operation, invocation.arguments(),
                                                       std::move(reply));
            !dispatched) {
            log(platform::LogPriority::Error,
                platform::quoteForLog(invocation.selector()) + " failed: " + dispatched.error().describe());
        }
    };
}

} // namespace

Expected<HelperServiceStop> runHelperService(std::function<void(Invocation)> onInvocation,
                                             HelperServiceOptions options) {
    return serve(RequestHandlers{std::move(onInvocation), nullptr}, std::move(options));
}

Expected<HelperServiceStop> runHelperService(HelperProtocolFactory makeImplementation,
                                             HelperServiceOptions options) {
    fillDefaults(options);
    auto makeSessionHandler =
        [makeImplementation = std::move(makeImplementation),
         log = options.log](const platform::ipc::CallerIdentity& caller) -> std::function<void(Invocation)> {
        platform::Ref<HelperProtocol> implementation = makeImplementation(caller);
        if (!implementation) {
            return nullptr;
        }
        HelperProtocol& target = *implementation;
        return dispatcherFor(target, std::move(implementation), log);
    };
    return serve(RequestHandlers{nullptr, std::move(makeSessionHandler)}, std::move(options));
}

Expected<HelperServiceStop> runHelperService(HelperProtocol& implementation, HelperServiceOptions options) {
    fillDefaults(options);
    RequestHandlers handlers{dispatcherFor(implementation, nullptr, options.log), nullptr};
    return serve(std::move(handlers), std::move(options));
}

} // namespace agent
