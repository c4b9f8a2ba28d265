"""The real payload-helper started the way a careless scheduler or a shell may start it: with standard input,
output or error closed, or with standard error a pipe whose reader is gone. The task still reaches the
reference service, whole and alone, and the helper exits 0."""

import os
import subprocess
import time

import ph_harness as h

paths = h.setup()
checker = h.Checker()

TASK = ["job", "echo descriptors", "ref-descriptors", "true"]
EXPECTED_REQUEST = {"selector": h.EXECUTE_SELECTOR, "arguments": ["ref-descriptors", "echo descriptors", True]}


def run_with_closed(redirections):
    """Runs the helper through a shell that closes the named descriptors (e.g. "2>&-") just before the exec, so
    the helper starts without them. Returns the exit status."""
    script = f'exec "$0" "$@" {redirections}'
    completed = subprocess.run(["/bin/sh", "-c", script, paths.helper] + TASK, timeout=20,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return completed.returncode


def run_with_broken_pipe_stderr():
    """Runs the helper with standard error the write end of a pipe whose read end is already closed: its log
    line meets EPIPE (and SIGPIPE, which the child has at its default action). Returns the exit status."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        # restore_signals (the default) gives the child SIGPIPE's default action, as a shell would.
        completed = subprocess.run([paths.helper] + TASK, timeout=20, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=write_end)
    finally:
        os.close(write_end)
    return completed.returncode


CASES = [
    ("standard error closed", lambda: run_with_closed("2>&-")),
    ("standard input, output and error closed", lambda: run_with_closed("<&- >&- 2>&-")),
    ("standard output closed", lambda: run_with_closed(">&-")),
    ("standard error a pipe whose reader is gone", run_with_broken_pipe_stderr),
]

with h.Recorder(paths) as recorder:
    for name, run in CASES:
        print(f"case: {name}", flush=True)
        checker.equal(run(), 0, f"{name}: exit status")
        try:
            received = recorder.read_invocation()
        except (TimeoutError, EOFError) as error:
            checker.check(False, f"{name}: the service received nothing ({error})")
            continue
        checker.equal(received, EXPECTED_REQUEST, f"{name}: request")
    # A log line written into the service's socket would arrive as a malformed frame: the recorder notes it
    # and drops the connection. Nothing but the requests above may have reached it.
    left = recorder.stop()
    checker.equal(left, [], "nothing else reached the service")
    deadline = time.monotonic() + 5
    while not any("stopped by" in note for note in recorder.notes) and time.monotonic() < deadline:
        time.sleep(0.01)
    # The service's own stop lines aside, nothing may have been noted.
    dropped = [note for note in recorder.notes if "stopped by" not in note and "stopping on" not in note]
    checker.equal(dropped, [], "the recorder's notes")

checker.finish()
