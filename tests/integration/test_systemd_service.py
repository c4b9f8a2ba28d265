#!/usr/bin/env python3
"""The helper service under a real systemd: the socket unit starts it on the first connect, a request waiting
while the service restarts reaches the next instance, a request in flight at SIGTERM is finished, and the
shipped units pass systemd-analyze verify."""

import os
import signal
import subprocess
import time

import ph_harness
import ph_systemd
import ph_wire

NAME = ph_harness.SERVICE_NAME
SERVICE = f"{NAME}.service"
SOCKET = f"{NAME}.socket"


def received(work):
    import json
    return [json.loads(line) for line in ph_systemd.read_lines(os.path.join(work, "received.jsonl"))]


def wait_received(work, count, what):
    return ph_systemd.wait_for(lambda: len(received(work)) >= count and received(work), what=what)


def hand_off(paths, reference, script="echo hi"):
    run = ph_harness.run_helper(paths, [None, "job", script, reference, "true"])
    return run


def test_socket_starts_the_service(paths, check, work):
    ph_systemd.systemctl("start", SOCKET)
    check.equal(ph_systemd.unit_property(SERVICE, "ActiveState"), "inactive", "service before any connect")
    check.equal(oct(os.stat(ph_harness.socket_path()).st_mode & 0o777), "0o666", "socket mode")
    check.equal(oct(os.stat("/run/xpc").st_mode & 0o777), "0o755", "socket directory mode")
    run = hand_off(paths, "ref-activation")
    check.equal(run.returncode, 0, "payload-helper exit status")
    check.check(ph_harness.ERROR_LINE not in run.lines, f"payload-helper reported an error: {run.lines}")
    lines = wait_received(work, 1, "the first request")
    check.equal(lines[0]["arguments"], ["ref-activation", "echo hi", True], "request delivered by activation")
    check.equal(ph_systemd.unit_property(SERVICE, "ActiveState"), "active", "service after the connect")
    log = "\n".join(ph_systemd.read_lines(os.path.join(work, "service.log")))
    check.check("socket from the service manager" in log, f"service did not use the manager's socket: {log}")


def test_restart_keeps_the_backlog(paths, check, work):
    """The service dies; while the manager waits to restart it, a request is written into the socket's
    backlog; the next instance receives it."""
    before = len(received(work))
    first_pid = ph_systemd.unit_property(SERVICE, "MainPID")
    ph_systemd.systemctl("kill", "--signal=SIGKILL", SERVICE)
    ph_systemd.wait_for(lambda: ph_systemd.unit_property(SERVICE, "SubState") == "auto-restart",
                        what="the service waiting to restart")
    run = hand_off(paths, "ref-backlog")
    check.equal(run.returncode, 0, "payload-helper exit status while the service restarts")
    check.check(ph_harness.ERROR_LINE not in run.lines, f"payload-helper reported an error: {run.lines}")
    check.equal(len(received(work)), before, "nobody received the request before the restart")
    lines = wait_received(work, before + 1, "the request from the backlog")
    check.equal(lines[before]["arguments"], ["ref-backlog", "echo hi", True], "request after the restart")
    second_pid = ph_systemd.unit_property(SERVICE, "MainPID")
    check.check(second_pid not in ("0", first_pid), f"a new instance serves ({first_pid} -> {second_pid})")


def test_request_in_flight_at_stop_is_finished(paths, check, work):
    """Half a request is on an accepted connection when the manager stops the service: the service keeps
    reading it, answers it, and exits 0."""
    ph_systemd.systemctl("start", SERVICE)
    ph_systemd.wait_for(lambda: ph_systemd.unit_property(SERVICE, "ActiveState") == "active",
                        what="the service running")
    sock = ph_wire.connect(ph_harness.socket_path())
    request = ph_wire.frame(ph_wire.EXPECTING_REPLY, 7, ph_wire.payload("getSupportInfoWithReply:", []))
    sock.sendall(request[:30])
    # Make sure the service accepted the connection before the stop: a one-way request ahead of it.
    before = len(received(work))
    sock2 = ph_wire.connect(ph_harness.socket_path())
    sock2.sendall(ph_wire.frame(ph_wire.ONE_WAY, 1, ph_wire.payload(
        ph_harness.EXECUTE_SELECTOR, ["ref-before-stop", "echo", False])))
    wait_received(work, before + 1, "the request before the stop")
    pid = int(ph_systemd.unit_property(SERVICE, "MainPID"))
    ph_systemd.systemctl("stop", "--no-block", SERVICE)
    # Once the manager has sent SIGTERM (a service that ignored the drain would already be gone).
    ph_systemd.wait_for(lambda: ph_systemd.unit_property(SERVICE, "ActiveState") != "active",
                        what="the service stopping")
    time.sleep(0.3)
    sock.settimeout(10)
    try:
        sock.sendall(request[30:])
        kind, message_id, reply = ph_wire.read_frame(sock)
        check.equal((kind, message_id), (ph_wire.REPLY, 7), "reply to the request in flight")
        check.equal(reply.get("selector"), "getSupportInfoWithReply:", "reply selector")
    except (EOFError, OSError) as error:
        check.check(False, f"no reply to the request in flight: {error}")
    sock.close()
    sock2.close()
    ph_systemd.wait_for(lambda: ph_systemd.unit_property(SERVICE, "ActiveState") == "inactive",
                        what="the service stopped")
    check.equal(ph_systemd.unit_property(SERVICE, "Result"), "success", "service result after the stop")
    check.equal(ph_systemd.unit_property(SERVICE, "ExecMainStatus"), "0", "service exit status")
    lines = received(work)
    check.equal(lines[-1]["selector"], "getSupportInfoWithReply:", "request in flight recorded")
    check.check(not os.path.exists(f"/proc/{pid}"), "old instance gone")
    # The socket stays with the manager: the next connect starts a new instance.
    run = hand_off(paths, "ref-after-stop")
    check.equal(run.returncode, 0, "payload-helper after the stop")
    lines = wait_received(work, len(lines) + 1, "a request after the stop")
    check.equal(lines[-1]["arguments"][0], "ref-after-stop", "request after the stop delivered")


def test_units_verify(paths, check, work):
    """systemd-analyze verify on the shipped units, with the program the reference service's drop-in gives
    the service put in its [Service] section, as one that exists here (the installed path does not exist in a
    build tree)."""
    folder = os.path.join(work, "verify")
    os.makedirs(folder)
    for name in (SERVICE, SOCKET):
        with open(os.path.join(ph_systemd.unit_dir(paths), name)) as f:
            text = f.read()
        check.check(not any(line.startswith("ExecStart=") for line in text.splitlines()),
                    f"{name} names no program: the service's package adds it")
        text = text.replace("[Service]\n", f"[Service]\nExecStart={paths.recorder} --name {NAME}\n")
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    result = subprocess.run(["systemd-analyze", "verify", os.path.join(folder, SOCKET),
                             os.path.join(folder, SERVICE)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check.equal(result.returncode, 0, "systemd-analyze verify exit status")
    check.equal(result.stdout.strip(), "", "systemd-analyze verify output")


def body(paths, check):
    work = ph_systemd.work_dir()
    for test in (test_units_verify, test_socket_starts_the_service, test_restart_keeps_the_backlog,
                 test_request_in_flight_at_stop_is_finished):
        print(f"== {test.__name__}", flush=True)
        try:
            test(paths, check, work)
        except (TimeoutError, RuntimeError) as error:
            check.check(False, f"{test.__name__}: {error}")


if __name__ == "__main__":
    ph_systemd.main(body)
