#!/usr/bin/env python3
"""The helper endpoint under churn, with the shipped units under a real systemd. 300 payload-helper hand-offs
spread over 10 s while the service is restarted every 0.3 s: every one arrives, and the socket unit is never
failed. The same while the service is killed with SIGKILL every 0.5 s (Restart= brings it back): the
listening socket stays open, every payload-helper hands off without an error, each hand-off written while no
instance ran (held in the listening socket's backlog) arrives, and the hand-offs lost are counted and printed
per kill: those a killed instance had accepted but not yet served die with its sockets."""

import os
import subprocess
import threading
import time

import ph_harness
import ph_systemd

NAME = ph_harness.SERVICE_NAME
SERVICE = f"{NAME}.service"
SOCKET = f"{NAME}.socket"
HANDOFFS = 300
SPREAD = 10.0


def received_references(work):
    import json
    refs = set()
    for line in ph_systemd.read_lines(os.path.join(work, "received.jsonl")):
        record = json.loads(line)
        if record.get("selector") == ph_harness.EXECUTE_SELECTOR:
            refs.add(record["arguments"][0])
    return refs


class Disrupter(threading.Thread):
    """Calls `disrupt` every `period` seconds until stopped; records when each disruption began and when a
    running instance was next seen, so that hand-offs made in between are known to have met no instance."""

    def __init__(self, disrupt, period):
        super().__init__(daemon=True)
        self.disrupt = disrupt
        self.period = period
        self.stopping = threading.Event()
        self.count = 0
        self.down = []  # (from, until) in time.monotonic()
        self.errors = []

    def run(self):
        next_at = time.monotonic() + self.period
        while not self.stopping.wait(max(0.0, next_at - time.monotonic())):
            next_at += self.period
            try:
                began = time.monotonic()
                if self.disrupt():
                    self.count += 1
                    ph_systemd.wait_for(lambda: ph_systemd.unit_property(SERVICE, "SubState") == "running",
                                        timeout=30, what="the service running again")
                    self.down.append((began, time.monotonic()))
            except (RuntimeError, TimeoutError) as error:
                self.errors.append(str(error))
                return


def restart():
    ph_systemd.systemctl("restart", SERVICE)
    return True


def kill():
    if ph_systemd.unit_property(SERVICE, "MainPID") in ("", "0"):
        return False  # nothing running to kill: the manager is about to start it
    ph_systemd.systemctl("kill", "--signal=SIGKILL", SERVICE)
    return True


def burst(paths, work, tag, disrupter):
    """Starts HANDOFFS payload-helper runs spread over SPREAD seconds while `disrupter` runs; returns the
    references sent with each run's start and end time, and the runs that reported an error."""
    ph_systemd.systemctl("start", SERVICE)
    ph_systemd.wait_for(lambda: ph_systemd.unit_property(SERVICE, "SubState") == "running",
                        what="the service running")
    timed = []
    failed = []
    lock = threading.Lock()

    def hand_off(reference):
        began = time.monotonic()
        proc = subprocess.run([paths.helper, "job", "echo chaos", reference, "true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=60)
        ended = time.monotonic()
        lines = ph_harness.log_lines(proc.stderr)
        with lock:
            timed.append((reference, began, ended))
            if proc.returncode != 0 or ph_harness.ERROR_LINE in lines:
                failed.append((reference, proc.returncode, lines[-1:] if lines else []))

    waiters = []
    start = time.monotonic()
    disrupter.start()
    for i in range(HANDOFFS):
        time.sleep(max(0.0, start + i * SPREAD / HANDOFFS - time.monotonic()))
        waiter = threading.Thread(target=hand_off, args=(f"{tag}-{i}",))
        waiter.start()
        waiters.append(waiter)
    for waiter in waiters:
        waiter.join()
    disrupter.stopping.set()
    disrupter.join(timeout=60)
    ph_systemd.systemctl("start", SERVICE)
    # Everything the running instance still has to read is served within moments.
    sent = {reference for reference, _, _ in timed}
    last = -1
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        got = len(sent & received_references(work))
        if got == len(sent) or (got == last and time.monotonic() > deadline - 25):
            break
        last = got
        time.sleep(0.5)
    return timed, failed


def summary(runs):
    """How many runs, and the first few: a burst that fails fails hundreds of times alike."""
    return (len(runs), runs[:3])


def check_endpoint(check, what):
    check.equal(ph_systemd.unit_property(SOCKET, "ActiveState"), "active", f"socket unit after {what}")
    check.check(ph_systemd.unit_property(SOCKET, "Result") == "success",
                f"socket unit result after {what}: {ph_systemd.unit_property(SOCKET, 'Result')}")
    check.check(os.path.exists(ph_harness.socket_path()), f"socket file after {what}")


def test_restarts_lose_nothing(paths, check, work):
    disrupter = Disrupter(restart, 0.3)
    timed, failed = burst(paths, work, "restart", disrupter)
    arrived = {r for r, _, _ in timed} & received_references(work)
    print(f"restarts: {disrupter.count} in {SPREAD:.0f} s; hand-offs sent {len(timed)}, arrived "
          f"{len(arrived)}, failed {len(failed)}", flush=True)
    check.equal(disrupter.errors, [], "restart errors")
    check.check(disrupter.count >= 10, f"only {disrupter.count} restarts happened")
    check.equal(summary(failed), summary([]), "payload-helper runs that reported an error")
    check.equal(len(arrived), HANDOFFS, "hand-offs arrived across restarts")
    check_endpoint(check, "the restarts")


def test_kills_lose_only_what_an_instance_had_accepted(paths, check, work):
    disrupter = Disrupter(kill, 0.5)
    timed, failed = burst(paths, work, "kill", disrupter)
    got = received_references(work)
    lost = sorted(r for r, _, _ in timed if r not in got)
    # A hand-off begun and ended while no instance ran waited in the listening socket's backlog.
    in_backlog = [r for r, began, ended in timed
                  if any(down_from <= began and ended <= down_until for down_from, down_until in disrupter.down)]
    lost_from_backlog = [r for r in in_backlog if r not in got]
    per_kill = len(lost) / disrupter.count if disrupter.count else 0.0
    downs = [until - since for since, until in disrupter.down]
    mean_down = sum(downs) / len(downs) if downs else 0.0
    print(f"kills: {disrupter.count} in {SPREAD:.0f} s; hand-offs sent {len(timed)}, arrived "
          f"{len(timed) - len(lost)}, lost {len(lost)} ({per_kill:.2f} per kill), failed {len(failed)}; "
          f"{len(in_backlog)} written while no instance ran, {len(lost_from_backlog)} of them lost; "
          f"{mean_down:.2f} s from a kill to the next instance on average",
          flush=True)
    check.equal(disrupter.errors, [], "kill errors")
    check.check(disrupter.count >= 3, f"only {disrupter.count} kills happened")
    check.equal(summary(failed), summary([]), "payload-helper runs that reported an error")
    check.equal(lost_from_backlog, [], "hand-offs lost from the listening socket's backlog")
    check.check(len(in_backlog) > 0, "no hand-off was written while the service was down")
    check_endpoint(check, "the kills")
    check.equal(ph_systemd.unit_property(SERVICE, "SubState"), "running", "service after the kills")


def body(paths, check):
    work = ph_systemd.work_dir()
    ph_systemd.systemctl("start", SOCKET)
    for test in (test_restarts_lose_nothing, test_kills_lose_only_what_an_instance_had_accepted):
        print(f"== {test.__name__}", flush=True)
        try:
            test(paths, check, work)
        except (TimeoutError, RuntimeError, subprocess.TimeoutExpired) as error:
            check.check(False, f"{test.__name__}: {error}")


if __name__ == "__main__":
    # The shipped restart delay, not the longer one the other systemd tests use.
    ph_systemd.main(body, restart_sec=None)
