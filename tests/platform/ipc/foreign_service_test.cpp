// The documented wire protocol, spoken by a service written in Python from docs/wire-protocol.md alone: the
// real client's requests are understood and its replies are accepted.
#include "ipc_test_support.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/xpc_connection.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace platform;
using namespace platform::ipc;
using ipc_test::text;

// Serves two requests on one connection: prints each one-way request, answers echoText:reply:, then exits.
constexpr const char* kService = R"PY(
import json, os, socket, struct, sys, plistlib
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
os.chmod(path, 0o600)
s.listen()
print('ready', flush=True)
c, _ = s.accept()
pid, uid, gid = struct.unpack('3i', c.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
out = {'peer_uid_is_mine': uid == os.geteuid(), 'requests': []}
for _ in range(2):
    magic, version, kind, flags, mid, length = struct.unpack('>4sHBBQI', c.recv(20, socket.MSG_WAITALL))
    assert magic == b'XPCF' and version == 1 and flags == 0 and length <= 4194284
    message = plistlib.loads(c.recv(length, socket.MSG_WAITALL))
    out['requests'].append({'kind': kind, 'selector': message['selector'], 'arguments': message['arguments']})
    if kind == 2:
        body = plistlib.dumps({'selector': message['selector'],
                               'arguments': ['echo: ' + message['arguments'][0]]}, fmt=plistlib.FMT_BINARY)
        c.sendall(b'XPCF' + struct.pack('>HBBQI', 1, 3, 0, mid, len(body)) + body)
c.recv(1)
print(json.dumps(out, sort_keys=True), flush=True)
)PY";

TEST(ForeignService, APythonServiceFollowingTheDocumentSpeaksWithTheClient) {
    ipc_test::TempDir tmp;
    const auto runtime = tmp.path() / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((runtime / "xpc").c_str(), 0700), 0);
    const auto script = tmp.path() / "service.py";
    {
        FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(kService, file);
        std::fclose(file);
    }
    const std::string path = (runtime / "xpc" / "com.example.foreign").string();
    FILE* service = ::popen(("python3 " + script.string() + " " + path).c_str(), "r");
    ASSERT_NE(service, nullptr);
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), service), nullptr);
    ASSERT_STREQ(line, "ready\n");

    ConnectionSetup setup;
    setup.directories = ServiceDirectories{.privilegedDir = "/unused", .userRuntimeDir = runtime.string()};
    auto connection = XpcConnection::create("com.example.foreign", 0, std::move(setup));
    connection->setRemoteObjectInterface(ipc_test::testInterface());
    connection->resume();
    ipc_test::Events events;
    auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const XpcError&) { events.add("error"); });
    ASSERT_TRUE(proxy
                    ->send("runScriptWithReferenceID:script:report:",
                           std::vector<Argument>{text("ref \xe2\x80\x99"), text("echo hi"), true})
                    .hasValue());
    ASSERT_TRUE(
        proxy
            ->sendWithReply("echoText:reply:", std::vector<Argument>{text("ping")},
                            [&](std::vector<Argument> values) { events.add(ipc_test::textOf(values.at(0))); })
            .hasValue());
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all(), std::vector<std::string>{"echo: ping"});
    connection->invalidate(); // closes the socket: the service's last recv returns
    connection->drainQueue();

    std::string report;
    while (std::fgets(line, sizeof(line), service) != nullptr) {
        report += line;
    }
    EXPECT_EQ(::pclose(service), 0);
    EXPECT_EQ(report,
              "{\"peer_uid_is_mine\": true, \"requests\": [{\"arguments\": [\"ref \\u2019\", \"echo hi\", "
              "true], \"kind\": 1, \"selector\": \"runScriptWithReferenceID:script:report:\"}, "
              "{\"arguments\": [\"ping\"], \"kind\": 2, \"selector\": \"echoText:reply:\"}]}\n");
}

} // namespace
