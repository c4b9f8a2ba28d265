"""The real payload-helper when the service is missing, stale, an impostor, closes early or goes away, and with
requests larger than any socket buffer while nobody reads: the exact log lines, exit status 0, no hang."""

import os
import socket
import subprocess
import sys
import textwrap
import time

import ph_harness as h
import ph_wire as wire

paths = h.setup(syslog_records=True)
checker = h.Checker()
TASK = ["payload-helper", "job", "echo hi", "ref-9", "true"]
UNDELIVERED = sorted([h.ERROR_LINE, h.CALLED_LINE])


def run(name):
    started = time.monotonic()
    result = h.run_helper(paths, TASK)
    elapsed = time.monotonic() - started
    checker.equal(result.returncode, 0, f"{name}: exit status")
    # The process never waits for the service; seconds would mean it did.
    checker.check(elapsed < 3.0, f"{name}: took {elapsed:.2f} s")
    return result


def expect_undelivered(name):
    """The error handler's line (queued on the connection's queue and run before the process ended) and the
    closing line, in whichever order the two threads wrote them."""
    result = run(name)
    checker.equal(sorted(result.lines), UNDELIVERED, f"{name}: log lines")


def remove_socket():
    try:
        os.unlink(h.socket_path())
    except FileNotFoundError:
        pass


print("case: no service", flush=True)
expect_undelivered("no service")

print("case: stale socket file", flush=True)
stale = h.unix_listener(h.socket_path())
stale.close()  # the file stays; nobody listens on it any more
checker.check(os.path.exists(h.socket_path()), "stale socket file is in place")
expect_undelivered("stale socket file")
remove_socket()

print("case: impostor", flush=True)
IMPOSTOR = textwrap.dedent("""
    import os, select, socket, sys
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(sys.argv[1])
    listener.listen(8)
    print("ready", flush=True)
    connections, received = 0, 0
    open_connections = []
    while True:
        ready, _, _ = select.select([sys.stdin, listener] + open_connections, [], [])
        if sys.stdin in ready:
            break
        if listener in ready:
            connection, _ = listener.accept()
            connections += 1
            open_connections.append(connection)
        for connection in [c for c in ready if c in open_connections]:
            data = connection.recv(65536)
            received += len(data)
            if not data:
                open_connections.remove(connection)
    print(f"connections={connections} bytes={received}", flush=True)
""")
# The impostor is an ordinary user: let it create its socket in this namespace's private /run/xpc.
os.chmod(h.XPC_DIR, 0o1777)
impostor = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
                             IMPOSTOR, h.socket_path()], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
checker.equal(impostor.stdout.readline().strip(), "ready", "impostor started")
checker.equal(os.stat(h.socket_path()).st_uid, 65534, "impostor owns the socket")
expect_undelivered("impostor")
impostor.stdin.close()
report = impostor.stdout.readline().strip()
impostor.wait(timeout=10)
print(f"  impostor: {report}", flush=True)
checker.check(report.endswith("bytes=0"), f"impostor received zero bytes ({report})")
os.chmod(h.XPC_DIR, 0o755)
remove_socket()

print("case: service closes before reading", flush=True)
for attempt in range(5):
    closer = h.unix_listener(h.socket_path())
    child = os.fork()
    if child == 0:
        connection, _ = closer.accept()
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        connection.close()
        os._exit(0)
    result = run(f"closes before reading #{attempt}")
    os.waitpid(child, 0)
    closer.close()
    remove_socket()
    # The write may land in the socket before the service closes it, or fail on the closed socket; the closing
    # is noticed (interruption) only if it happens before the process ends. Never anything else, never twice.
    others = [line for line in result.lines if line != h.CALLED_LINE]
    print(f"  lines: {others}", flush=True)
    checker.equal(result.lines.count(h.CALLED_LINE), 1, f"closes before reading #{attempt}: closing line once")
    checker.check(set(others) <= {h.ERROR_LINE, h.TERMINATED_LINE} and len(set(others)) == len(others),
                  f"closes before reading #{attempt}: unexpected lines {others}")

print("case: service goes away after reading", flush=True)
reader = h.unix_listener(h.socket_path())
child = os.fork()
if child == 0:
    connection, _ = reader.accept()
    kind, _, message = wire.read_frame(connection)
    os._exit(0 if kind == wire.ONE_WAY and message["arguments"] == ["ref-9", "echo hi", True] else 3)
result = run("service goes away after reading")
_, status = os.waitpid(child, 0)
checker.equal(os.waitstatus_to_exitcode(status), 0, "service goes away after reading: request received whole")
checker.check(set(result.lines) <= {h.CALLED_LINE, h.TERMINATED_LINE} and h.CALLED_LINE in result.lines,
              f"service goes away after reading: log lines {result.lines}")
reader.close()
remove_socket()

print("case: two 131,071-byte texts while nobody reads", flush=True)
content = "".join(chr(0x61 + i % 26) for i in range(131071))
reference = "\u00e9" * 65535 + "z"  # 131,071 bytes of UTF-8, outside ASCII
assert len(reference.encode()) == 131071
idle = h.unix_listener(h.socket_path())  # listens, but accepts only once the helper has ended
started = time.monotonic()
big = h.run_helper(paths, ["payload-helper", "job", content, reference, "true"])
elapsed = time.monotonic() - started
checker.equal(big.returncode, 0, "large request: exit status")
checker.equal(big.lines, [h.CALLED_LINE], "large request: log lines")
checker.check(elapsed < 3.0, f"large request: the helper waited for the service ({elapsed:.2f} s)")
connection, _ = idle.accept()
connection.settimeout(10)
kind, _, message = wire.read_frame(connection)
checker.equal(kind, wire.ONE_WAY, "large request: one-way frame")
checker.equal(message["selector"], h.EXECUTE_SELECTOR, "large request: selector")
checker.check(message["arguments"] == [reference, content, True], "large request: arguments delivered whole")
connection.close()
idle.close()
remove_socket()

print("case: priorities in the system log: a task not handed off is an error, its text unchanged", flush=True)
remove_socket()
h.take_syslog_records()
records = None
for what, argv, expected in (
        ("no service", TASK, {(11, h.ERROR_LINE), (13, h.CALLED_LINE)}),
        ("a short list", ["payload-helper", "job"], {(11, h.INVALID_ARGS_LINE)})):
    result = h.run_helper(paths, argv)
    checker.equal(result.returncode, 0, f"{what}: exit status")
    records = h.take_syslog_records()
    prefix = b"payload-helper: "
    got = set()
    for record in records:
        level, _, rest = record.partition(b">")
        checker.check(level.startswith(b"<") and rest.startswith(prefix), f"{what}: record form {record!r}")
        got.add((int(level[1:]), rest[len(prefix):].decode()))
    checker.equal(got, expected, f"{what}: (priority, text) of each syslog record")

checker.finish()
