#!/usr/bin/env python3
"""The helper endpoint under churn, with the shipped units under a real systemd. 300 payload-helper hand-offs
spread over 10 s while the service is restarted every 0.3 s: every one arrives, and the socket unit is never
failed. The same while the service is killed with SIGKILL every 0.5 s (Restart= brings it back): the
listening socket stays open, every payload-helper hands off without an error, each hand-off written while no
instance ran (held in the listening socket's backlog) arrives, and the hand-offs lost are counted and printed
per kill: those a killed instance had accepted but not yet served die with its sockets. With handlers that
take time, a kill loses the hand-offs being handled, unless the task operations are durable: then every one
arrives, once or again as a marked replay."""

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


def received_records(work):
    import json
    records = []
    for line in ph_systemd.read_lines(os.path.join(work, "received.jsonl")):
        record = json.loads(line)
        if record.get("selector") == ph_harness.EXECUTE_SELECTOR:
            records.append(record)
    return records


def received_references(work):
    return {record["arguments"][0] for record in received_records(work)}


class Disrupter(threading.Thread):
    """Calls `disrupt` every `period` seconds until stopped; records when each disruption began and when a
    running instance was next seen, so that hand-offs made in between are known to have met no instance."""

    def __init__(self, disrupt, period, measure_down=False):
        super().__init__(daemon=True)
        self.disrupt = disrupt
        self.measure_down = measure_down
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
                if self.disrupt():
                    self.count += 1
                    if not self.measure_down:
                        continue
                    # Down from when the manager saw the instance gone (a signal takes a moment to land)
                    # until the next one runs.
                    ph_systemd.wait_for(lambda: ph_systemd.unit_property(SERVICE, "SubState") != "running",
                                        timeout=30, what="the instance gone")
                    began = time.monotonic()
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
    disrupter = Disrupter(kill, 0.5, measure_down=True)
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


def use_recorder(paths, work, extra):
    """Runs the recorder with `extra` options from now on (a drop-in after the test harness's own)."""
    folder = os.path.join(os.environ["PH_SYSTEMD_UNIT_DIR"], f"{SERVICE}.d")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "zz-chaos.conf"), "w") as conf:
        conf.write("[Service]\nExecStart=\n"
                   f"ExecStart={paths.recorder} --name {NAME} {' '.join(extra)}\n")
    ph_systemd.systemctl("daemon-reload")
    ph_systemd.systemctl("restart", SERVICE)


def kill_burst_with_slow_handlers(paths, check, work, tag, durable):
    """Kills while each hand-off's handler takes 30 ms, so that kills land while requests are being handled.
    Returns (hand-offs lost, replays seen, references seen more than once unmarked, kills)."""
    extra = ["--handler-delay-ms", "30"]
    if durable:
        extra += ["--durable-tasks", "--spool", "/run/ph-chaos-spool"]
    use_recorder(paths, work, extra)
    before = len(received_records(work))
    disrupter = Disrupter(kill, 0.5, measure_down=True)
    timed, failed = burst(paths, work, tag, disrupter)
    records = [r for r in received_records(work)[before:] if r["arguments"][0].startswith(tag + "-")]
    seen = {r["arguments"][0] for r in records}
    lost = sorted(r for r, _, _ in timed if r not in seen)
    replays = [r for r in records if r.get("replay")]
    unmarked = {}
    for r in records:
        if not r.get("replay"):
            unmarked[r["arguments"][0]] = unmarked.get(r["arguments"][0], 0) + 1
    twice = sorted(ref for ref, count in unmarked.items() if count > 1)
    print(f"kills with 30 ms handlers, {'durable tasks' if durable else 'no spool'}: {disrupter.count} kills; "
          f"hand-offs sent {len(timed)}, lost {len(lost)} "
          f"({len(lost) / disrupter.count if disrupter.count else 0.0:.2f} per kill), replayed {len(replays)}, "
          f"failed {len(failed)}", flush=True)
    check.equal(disrupter.errors, [], f"{tag}: kill errors")
    check.check(disrupter.count >= 3, f"{tag}: only {disrupter.count} kills happened")
    check.equal(summary(failed), summary([]), f"{tag}: payload-helper runs that reported an error")
    check_endpoint(check, f"the kills ({tag})")
    return lost, replays, twice, disrupter.count


def test_durable_tasks_survive_kills(paths, check, work):
    """Without the spool, a kill loses the hand-offs whose handlers were running or waiting; with the task
    operations durable, every hand-off the instance had read arrives, once or again as a marked replay. What
    no spool can keep is a request the instance had accepted and not yet read when it was killed: its bytes
    die with the connection. An accept and its read are a few tens of microseconds apart, so a kill catches
    at most the connection of that moment."""
    kill_burst_with_slow_handlers(paths, check, work, "slow", durable=False)
    lost_durable, replays, twice, kills = kill_burst_with_slow_handlers(paths, check, work, "durable",
                                                                         durable=True)
    check.check(len(lost_durable) <= kills, f"durable hand-offs lost, more than one per kill: {lost_durable}")
    check.check(len(replays) > 0, "no kill landed while a durable hand-off was handled: nothing was replayed")
    check.equal(twice, [], "durable hand-offs served twice without the replay mark")


def body(paths, check):
    work = ph_systemd.work_dir()
    ph_systemd.systemctl("start", SOCKET)
    for test in (test_restarts_lose_nothing, test_kills_lose_only_what_an_instance_had_accepted,
                 test_durable_tasks_survive_kills):
        print(f"== {test.__name__}", flush=True)
        try:
            test(paths, check, work)
        except (TimeoutError, RuntimeError, subprocess.TimeoutExpired) as error:
            check.check(False, f"{test.__name__}: {error}")


if __name__ == "__main__":
    # The shipped restart delay, not the longer one the other systemd tests use.
    ph_systemd.main(body, restart_sec=None)
