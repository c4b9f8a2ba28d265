"""Shared harness of the integration tests: a private mount namespace with its own /run/xpc, the recorder
service, and runs of the real payload-helper binary.

Every test script calls `setup()` first. It re-executes the script inside `unshare -m --propagation private`
and mounts a fresh tmpfs on /run/xpc there, so the real privileged path is used without touching the machine's
own services. Exit status 77 (skipped) when that is not permitted.
"""

import argparse
import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
XPC_DIR = "/run/xpc"
SERVICE_NAME = "com.norvane.agent.macOSHelper"
ERROR_LINE = "Payload Helper: XPCService error: Couldn\u2019t communicate with a helper application."
INVALIDATED_LINE = "Payload Helper: XPC Connection Invalidated\n"
TERMINATED_LINE = "Payload Helper: xpcHelperConnection Connection Terminated"
INVALID_ARGS_LINE = "TK: Invalid arguments supplied"
CALLED_LINE = "TK: LaunchdPayloadHelper.shared.executeTaskScript called"
EXECUTE_SELECTOR = "executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:"

_INSIDE = "PH_INTEGRATION_NAMESPACE"


class Paths:
    def __init__(self, build_dir, source_dir, shared_dir):
        self.build_dir = build_dir
        self.source_dir = source_dir
        self.shared_dir = shared_dir
        self.helper = os.path.join(build_dir, "app", "payload-helper")
        self.recorder = os.path.join(build_dir, "tools", "helper_service_recorder", "helper-service-recorder")


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def parse_arguments(parser=None):
    """The arguments CTest gives every integration test (a script's own parser may add more)."""
    parser = parser or argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--shared-dir", required=True)
    return parser.parse_args()


def setup(syslog_records=False):
    """Parses the common arguments and makes sure we run in a private mount namespace with a private
    /run/xpc. With `syslog_records`, a machine without /dev/log gets one in this namespace, so that
    take_syslog_records() always has what the programs sent. Returns Paths."""
    args = parse_arguments()
    paths = Paths(os.path.abspath(args.build_dir), os.path.abspath(args.source_dir),
                  os.path.abspath(args.shared_dir))
    for binary in (paths.helper, paths.recorder):
        if not os.access(binary, os.X_OK):
            print(f"FAILED: {binary} is not built", flush=True)
            sys.exit(1)

    if os.environ.get(_INSIDE) != "1":
        if os.geteuid() != 0:
            skip("needs root for a private mount namespace with a tmpfs on /run/xpc")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if probe.returncode != 0:
            skip(f"unshare -m is not permitted here: {probe.stderr.strip()}")
        env = dict(os.environ, **{_INSIDE: "1"})
        result = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv,
                                env=env)
        sys.exit(result.returncode)

    # Inside the namespace. The mount point itself has to exist on the machine: it is the production
    # location of privileged sockets, so creating the empty directory is harmless; what is mounted on it
    # stays private to this namespace and vanishes with it.
    os.makedirs(XPC_DIR, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "ph-test-xpc", XPC_DIR], check=True)
    if syslog_records and not os.path.exists(os.path.realpath("/dev/log")):
        _private_dev()
    _isolate_syslog()
    return paths


_syslog_records = []
_syslog_lock = threading.Lock()


def take_syslog_records():
    """The syslog records that reached this namespace's /dev/log since the last call, in arrival order, or
    None where the machine has no /dev/log to stand in for."""
    if not _syslog_state:
        return None
    time.sleep(0.05)  # datagrams already sent are queued; give the reader a moment to take them
    with _syslog_lock:
        records = list(_syslog_records)
        _syslog_records.clear()
    return records


_syslog_state = []

# What the programs under test use of /dev, bound into a private one.
_DEV_ENTRIES = ("null", "zero", "full", "random", "urandom", "tty", "ptmx", "pts", "shm")


def _private_dev():
    """A /dev of this namespace only, holding the machine's common devices, where a /dev/log can be made
    without one appearing on the machine."""
    machine = tempfile.mkdtemp(prefix="ph-test-dev-")
    subprocess.run(["mount", "--rbind", "/dev", machine], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "ph-test-dev", "/dev"], check=True)
    for entry in _DEV_ENTRIES:
        source, target = os.path.join(machine, entry), os.path.join("/dev", entry)
        if not os.path.exists(source):
            continue
        if os.path.isdir(source):
            os.mkdir(target)
        else:
            open(target, "w").close()
        subprocess.run(["mount", "--rbind", source, target], check=True)
    for name, fd in (("stdin", 0), ("stdout", 1), ("stderr", 2)):
        os.symlink(f"/proc/self/fd/{fd}", os.path.join("/dev", name))
    os.symlink("/proc/self/fd", "/dev/fd")
    open("/dev/log", "w").close()


def _isolate_syslog():
    """Keeps the helpers' syslog records out of the machine's log: where /dev/log exists, a socket of this
    namespace is mounted over it and what arrives there is kept for take_syslog_records()."""
    target = os.path.realpath("/dev/log")
    if not os.path.exists(target):
        return
    directory = tempfile.mkdtemp(prefix="ph-test-syslog-")
    path = os.path.join(directory, "log")
    sink = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sink.bind(path)
    subprocess.run(["mount", "--bind", path, target], check=True)

    def drain():
        while True:
            try:
                record = sink.recv(65536)
            except OSError:
                return
            with _syslog_lock:
                _syslog_records.append(record)

    threading.Thread(target=drain, daemon=True).start()
    _syslog_state.append(path)


class HelperRun:
    def __init__(self, argv, completed):
        self.argv = argv
        self.returncode = completed.returncode
        self.stderr = completed.stderr
        self.lines = log_lines(completed.stderr)


def log_lines(stderr_bytes):
    """The log lines written to standard error, in order. The log appends a line feed to a text unless it
    already ends in one, so each text is one line here."""
    return stderr_bytes.decode("utf-8").splitlines()


def run_helper(paths, argv, timeout=20, env=None):
    """Runs the real payload-helper with argv (element 0 included; it is replaced by the binary's path when
    None). Returns a HelperRun."""
    argv = list(argv)
    completed = subprocess.run([paths.helper] + argv[1:], executable=paths.helper,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=env)
    return HelperRun(argv, completed)


class Recorder:
    """The reference service, started on the privileged path of this namespace."""

    def __init__(self, paths, name=None, extra=()):
        cmd = [paths.recorder]
        if name is not None:
            cmd += ["--name", name]
        cmd += list(extra)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.name = name or SERVICE_NAME
        self._wait_ready()

    def _wait_ready(self):
        # The recorder says so on standard error once it listens.
        line = self.proc.stderr.readline().decode("utf-8", "replace")
        if "listening on" not in line:
            self.proc.kill()
            rest = self.proc.stderr.read().decode("utf-8", "replace")
            raise RuntimeError(f"recorder did not start: {line}{rest}")
        # Keep reading what it notes, so that a full pipe never stalls it.
        self.notes = []
        threading.Thread(target=self._collect_notes, daemon=True).start()
        self._lines = queue.Queue()
        threading.Thread(target=self._collect_output, daemon=True).start()

    def _collect_notes(self):
        for raw in self.proc.stderr:
            self.notes.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _collect_output(self):
        for raw in self.proc.stdout:
            self._lines.put(raw)
        self._lines.put(None)

    def read_invocation(self, timeout=10):
        """The next JSON line the recorder printed, decoded."""
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("no invocation from the recorder") from None
        if line is None:
            raise EOFError("recorder ended")
        return json.loads(line)

    def stop(self):
        """Stops the recorder and returns whatever else it printed (JSON lines, decoded)."""
        self.proc.terminate()
        self.proc.wait(timeout=10)
        rest = []
        while True:
            line = self._lines.get(timeout=10)
            if line is None:
                return rest
            rest.append(json.loads(line))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Checker:
    """Collects failures so that one run reports every broken case, then exits with the right status."""

    def __init__(self):
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            print(f"  FAIL: {message}", flush=True)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")

    def finish(self):
        if self.failures:
            print(f"FAILED: {len(self.failures)} failure(s)", flush=True)
            sys.exit(1)
        print("PASSED", flush=True)
        sys.exit(0)


def must(argv, what, timeout=600, **kwargs):
    """Runs a step the rest of a test depends on; a failed step ends the test with its output."""
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        print(f"FAILED: {what}: exit {result.returncode}\n{result.stdout}\n{result.stderr}", flush=True)
        sys.exit(1)
    return result


def socket_path(name=SERVICE_NAME):
    return os.path.join(XPC_DIR, name)


def unix_listener(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    sock.listen(8)
    return sock
