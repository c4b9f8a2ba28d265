"""The real payload-helper against the reference service on the real privileged path: which argument lists
are handed off, what the service receives (reference identifier, content, flag, in that order), the log lines
and exit status 0 in every case."""

import os
import socket
import subprocess
import threading
import time

import ph_harness as h

paths = h.setup()
checker = h.Checker()

LONG = "x" * 131071
NUL_FREE_BINARY_SAFE = "tab\tcr\rlf\nquote\"backslash\\ unicode \u00e4\u20ac\U0001F600"

# (name, argv after element 0, expected (reference, content, flag) or None for a rejected list)
HANDED_OFF = [
    ("exactly five elements", ["job", "echo hi", "ref-1", "true"], ("ref-1", "echo hi", True)),
    ("flag false", ["job", "s", "r", "false"], ("r", "s", False)),
    ("flag capitalised", ["job", "s", "r", "True"], ("r", "s", False)),
    ("flag upper case", ["job", "s", "r", "TRUE"], ("r", "s", False)),
    ("flag with leading blank", ["job", "s", "r", " true"], ("r", "s", False)),
    ("flag with trailing blank", ["job", "s", "r", "true "], ("r", "s", False)),
    ("flag the digit one", ["job", "s", "r", "1"], ("r", "s", False)),
    ("flag empty", ["job", "s", "r", ""], ("r", "s", False)),
    ("extra elements ignored", ["job", "s", "r", "true", "false", "x"], ("r", "s", True)),
    ("element 1 empty", ["", "s", "r", "true"], ("r", "s", True)),
    ("empty content and reference", ["job", "", "", "true"], ("", "", True)),
    ("same texts", ["job", "same", "same", "false"], ("same", "same", False)),
    ("texts with controls and unicode", ["job", NUL_FREE_BINARY_SAFE, " ref with blanks ", "true"],
     (" ref with blanks ", NUL_FREE_BINARY_SAFE, True)),
    ("two long texts", ["job", LONG, LONG[:-1] + "y", "true"], (LONG[:-1] + "y", LONG, True)),
]

REJECTED = [
    ("program path only", []),
    ("two elements", ["job"]),
    ("four elements", ["job", "echo hi", "ref-1"]),
    ("content not UTF-8", [b"job", b"echo \x80", b"ref", b"true"]),
    ("reference not UTF-8", [b"job", b"echo", b"ref\xc0\xaf", b"true"]),
]


def check_run(name, run, expected_lines):
    checker.equal(run.returncode, 0, f"{name}: exit status")
    checker.equal(run.lines, expected_lines, f"{name}: log lines")


with h.Recorder(paths) as recorder:
    for name, argv, (reference, content, flag) in HANDED_OFF:
        print(f"case: {name}", flush=True)
        run = h.run_helper(paths, ["payload-helper"] + argv)
        check_run(name, run, [h.CALLED_LINE])
        try:
            received = recorder.read_invocation()
        except (TimeoutError, EOFError) as error:
            checker.check(False, f"{name}: the service received nothing ({error})")
            continue
        checker.equal(received, {"selector": h.EXECUTE_SELECTOR, "arguments": [reference, content, flag]},
                      f"{name}: request")
    left = recorder.stop()
    checker.equal(left, [], "nothing else reached the service")

# A rejected list never connects: a plain listener on the service's path counts connections.
accepted = []
listener = h.unix_listener(h.socket_path())
listener.settimeout(0.2)
stop = threading.Event()


def count_connections():
    while not stop.is_set():
        try:
            connection, _ = listener.accept()
            accepted.append(connection)
        except socket.timeout:
            continue


counter = threading.Thread(target=count_connections)
counter.start()
for name, argv in REJECTED:
    print(f"case: {name}", flush=True)
    binary_argv = [os.fsencode(paths.helper)] + [a if isinstance(a, bytes) else a.encode() for a in argv]
    completed = subprocess.run(binary_argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    checker.equal(completed.returncode, 0, f"{name}: exit status")
    checker.equal(h.log_lines(completed.stderr), [h.INVALID_ARGS_LINE], f"{name}: log lines")
rejected_connections = len(accepted)
# The same listener does see a valid list connect, so the count above means something.
valid = h.run_helper(paths, ["payload-helper", "job", "s", "r", "true"])
checker.equal(valid.returncode, 0, "valid list after the rejected ones: exit status")
deadline = time.monotonic() + 5
while len(accepted) == rejected_connections and time.monotonic() < deadline:
    time.sleep(0.01)
stop.set()
counter.join()
checker.equal(rejected_connections, 0, "rejected lists opened no connection")
checker.equal(len(accepted), 1, "a valid list opened one connection")
for connection in accepted:
    connection.close()
listener.close()
os.unlink(h.socket_path())

checker.finish()
