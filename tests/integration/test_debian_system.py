"""A real Debian 12 system: a root file system made by mmdebstrap from this machine's own package sources
(cached in the build folder), booted with systemd-nspawn --boot (no network but loopback) and entered with
nsenter. Inside it: the packages installed with apt (the runtime alone enables nothing; the reference
service's package enables the socket); a task scheduled with payload-task as the README says, with a script
full of quotes, `$`, `%`, backslashes, tabs, line feeds and non-ASCII text, started as the timer would start
it, and another whose timer fires; the service receives both byte for byte; a task handed off while the
service is absent shows in `journalctl -p err`; reinstalling the packages while hand-offs run loses none;
removing them stops and disables the tasks' timers and the socket, and installing them again brings both back;
and purging leaves no task unit, link, timer stamp or script. Skipped (77) where mmdebstrap or systemd-nspawn
cannot run here."""

import ctypes
import hashlib
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import ph_debian
import ph_harness

args = ph_harness.parse_arguments()
BUILD = os.path.abspath(args.build_dir)
NAME = ph_harness.SERVICE_NAME
SUITE = "bookworm"
INCLUDE = "systemd,systemd-sysv"
RECEIVED = "/var/log/ph-received.jsonl"
HELPER = "/usr/libexec/payload-helper/payload-helper"
PR_SET_PDEATHSIG = 1
INSTALLED = ("payload-helper", "payload-helper-tools", "payload-helper-reference-service")
# Every character the unit files' quoting has to carry through: quotes, `$` and `${}`, `%` specifiers,
# backslashes and C escapes, a tab, line feeds, and text beyond ASCII.
SCRIPT = ("#!/bin/sh\n"
          "echo \"double\" 'single' `back`\n"
          "echo $HOME ${USER} $$ %n %% %h 100%\n"
          "printf '%s\\n' \"back\\\\slash\" \\t \\x41\n"
          "\ttabbed\there\n"
          "echo 'Grüße, ☃, 日本語'\n")

checker = ph_harness.Checker()
check = checker.check


def sources():
    """This machine's package sources, as mmdebstrap takes them (one file each)."""
    found = sorted(glob.glob("/etc/apt/sources.list.d/*.sources") + glob.glob("/etc/apt/sources.list.d/*.list"))
    if os.path.isfile("/etc/apt/sources.list"):
        found.append("/etc/apt/sources.list")
    return [path for path in found if os.path.getsize(path) > 0]


def root_tarball(work):
    """A Debian 12 root file system with systemd, made once and kept in the build folder, named after what it
    was made from."""
    listed = sources()
    if not listed:
        ph_harness.skip("no package sources in /etc/apt for mmdebstrap")
    key = hashlib.sha256()
    for part in [SUITE, INCLUDE] + listed:
        key.update(part.encode() + b"\0")
    for path in listed:
        with open(path, "rb") as f:
            key.update(f.read())
    tarball = os.path.join(work, f"{SUITE}-{key.hexdigest()[:16]}.tar")
    if os.path.isfile(tarball):
        return tarball
    for old in glob.glob(os.path.join(work, f"{SUITE}-*.tar")):
        os.unlink(old)
    partial = tarball + ".partial"
    result = subprocess.run(["mmdebstrap", "--variant=apt", f"--include={INCLUDE}", "--format=tar", SUITE,
                             partial] + listed, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=600)
    if result.returncode != 0:
        print(result.stdout[-4000:], flush=True)
        if os.path.exists(partial):
            os.unlink(partial)
        ph_harness.skip(f"mmdebstrap cannot make a {SUITE} root here (exit {result.returncode})")
    os.rename(partial, tarball)
    return tarball


_LIBC = ctypes.CDLL(None, use_errno=True)


def _terminate_with_parent():
    _LIBC.prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM))


def remove_stale_roots(work):
    """Root folders of earlier runs that were killed before they cleaned up (their test process is gone)."""
    for folder in glob.glob(os.path.join(work, "root-*")):
        pid = folder.rsplit("-", 1)[1]
        if pid.isdigit() and not os.path.exists(f"/proc/{pid}"):
            shutil.rmtree(folder, ignore_errors=True)


class Container:
    """A booted Debian system in a folder of the build tree, under a machine name of its own."""

    def __init__(self, root, log):
        self.root = root
        self.machine = f"ph-deb-{os.getpid()}-{int(time.time()) % 100000}"
        self.log = open(log, "w")
        # Its own session, so the manager inside never shares our terminal; no network but loopback. Should
        # this test be killed (a CTest time-out), nspawn is sent SIGTERM, on which it powers the system off.
        self.nspawn = subprocess.Popen(
            ["systemd-nspawn", "--boot", "--directory", root, "--machine", self.machine, "--register=no",
             "--keep-unit", "--private-network", "--console=passive", "--quiet"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=_terminate_with_parent)
        self.pid = None

    def wait_booted(self, timeout=90):
        deadline = time.time() + timeout
        while time.time() < deadline and self.pid is None:
            if self.nspawn.poll() is not None:
                return False
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        with open(f"/proc/{entry}/stat") as f:
                            fields = f.read().rsplit(")", 1)[1].split()
                        if int(fields[1]) == self.nspawn.pid:
                            self.pid = entry
                    except (OSError, IndexError, ValueError):
                        pass
            time.sleep(0.2)
        if self.pid is None:
            return False
        while time.time() < deadline:
            state = self.run("systemctl is-system-running --wait", timeout=max(1, deadline - time.time()))
            if state.stdout.strip() in ("running", "degraded"):
                return True
            time.sleep(0.5)
        return False

    def run(self, command, timeout=180):
        """Runs a shell command inside, as root, with a clean environment."""
        argv = ["nsenter", "-t", str(self.pid), "-a", "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                "HOME=/root", "LANG=C.UTF-8", "DEBIAN_FRONTEND=noninteractive", "sh", "-c", command]
        try:
            return subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(argv, 124, "", f"timed out after {timeout} s")

    def must(self, command, what, timeout=180):
        result = self.run(command, timeout)
        if not check(result.returncode == 0, f"{what} (exit {result.returncode}): {result.stdout[-2000:]}"
                                             f"{result.stderr[-2000:]}"):
            raise RuntimeError(what)
        return result.stdout

    def stop(self):
        if self.pid is not None and self.nspawn.poll() is None:
            self.run("systemctl poweroff", timeout=20)
        try:
            self.nspawn.wait(60)
        except subprocess.TimeoutExpired:
            os.kill(self.nspawn.pid, signal.SIGKILL)
            self.nspawn.wait(30)
        self.log.close()


def received(box):
    lines = []
    for line in box.run(f"cat {RECEIVED} 2>/dev/null").stdout.splitlines():
        try:
            lines.append(json.loads(line))
        except json.JSONDecodeError:
            check(False, f"the service printed a line that is not JSON: {line!r}")
    return lines


def wait_for_reference(box, reference, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for line in received(box):
            if (line.get("arguments") or [None])[0] == reference:
                return line
        time.sleep(0.5)
    return None


def install(box, debs):
    box.must(f"apt-get install -y --no-install-recommends /root/pkgs/{os.path.basename(debs['payload-helper'])}",
             "apt installs the runtime package")
    socket_state = box.run(f"systemctl is-enabled {NAME}.socket; systemctl is-active {NAME}.socket").stdout.split()
    check(socket_state == ["disabled", "inactive"],
          f"the runtime package alone enables and starts nothing, got {socket_state}")
    others = " ".join(f"/root/pkgs/{os.path.basename(debs[p])}" for p in INSTALLED[1:])
    box.must(f"apt-get install -y --no-install-recommends {others}", "apt installs the tools and the reference service")
    socket_state = box.run(f"systemctl is-enabled {NAME}.socket; systemctl is-active {NAME}.socket").stdout.split()
    check(socket_state == ["enabled", "active"],
          f"the reference service's package enables and starts the socket, got {socket_state}")
    # What the service prints goes to a file, so that no journal rate limit or rotation can hide a request;
    # its messages stay in the journal.
    box.must(f"mkdir -p /etc/systemd/system/{NAME}.service.d && printf '[Service]\\nStandardOutput=append:{RECEIVED}\\nStandardError=journal\\n'"
             f" > /etc/systemd/system/{NAME}.service.d/90-test-output.conf && systemctl daemon-reload",
             "a drop-in keeps what the service prints")
    reply = box.run("helper-call isEnrolledWithReply:")
    check(reply.returncode == 0 and json.loads(reply.stdout or "null") == [True],
          f"helper-call gets the reference service's reply ({reply.returncode}, {reply.stdout!r}, {reply.stderr!r})")


def schedule(box, name, calendar, reference, report):
    """As the README says: payload-task add, then reload the manager and enable the timer."""
    flag = " --report" if report else ""
    box.must(f"payload-task add {name} --calendar '{calendar}' --reference {reference} --script-file /root/task.sh"
             f"{flag} && systemctl daemon-reload && systemctl enable --now payload-task-{name}.timer",
             f"payload-task schedules {name}")
    unit = box.must(f"cat /etc/systemd/system/payload-task-{name}.service", f"the unit of {name}")
    for word in unit.split():
        path = word.split("=", 1)[-1].strip('"')
        if path.startswith(("/usr/", "/lib/")):
            check(box.run(f"test -e '{path}'").returncode == 0, f"payload-task-{name}.service names {path}, which exists")
    return unit


def check_tasks(box):
    unit = schedule(box, "quoting", "2099-01-01 00:00:00 UTC", "ref-quoting", True)
    box.must("systemctl start payload-task-quoting.service", "the task's service starts as the timer would")
    line = wait_for_reference(box, "ref-quoting", 20)
    check(line == {"selector": ph_harness.EXECUTE_SELECTOR, "arguments": ["ref-quoting", SCRIPT, True]},
          f"the service receives the started task byte for byte, got {line!r}")
    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(time.time() + 6))
    schedule(box, "fired", when, "ref-fired", False)
    line = wait_for_reference(box, "ref-fired", 40)
    check(line == {"selector": ph_harness.EXECUTE_SELECTOR, "arguments": ["ref-fired", SCRIPT, False]},
          f"the service receives the task its timer fired, byte for byte, got {line!r}")
    listed = box.run("payload-task list").stdout
    check("quoting" in listed and "fired" in listed, f"payload-task list shows both tasks: {listed!r}")
    return "X-Payload-Task=" in unit


def check_lost_task(box):
    schedule(box, "lost", "2099-01-01 00:00:00 UTC", "ref-lost", False)
    box.must(f"systemctl stop {NAME}.socket {NAME}.service", "the service is taken away")
    box.run("systemctl start payload-task-lost.service")
    result = box.run("systemctl show -P Result payload-task-lost.service").stdout.strip()
    check(result == "success", f"a task handed off while the service is absent still exits 0, got {result!r}")
    wanted = "Couldn\u2019t communicate with a helper application"
    at_error = box.run("journalctl -p err --no-pager -o cat").stdout
    if not check(wanted in at_error, "the lost task shows in journalctl -p err"):
        anywhere = box.run("journalctl --no-pager -o cat -u payload-task-lost.service").stdout
        print(f"  its service's journal: {anywhere[-2000:]!r}", flush=True)
    box.must(f"systemctl start {NAME}.socket", "the socket is back")


def check_reinstall(box, debs):
    """Hand-offs made one after another while apt reinstalls the packages: each is received exactly once."""
    before = len(received(box))
    packages = " ".join(f"/root/pkgs/{os.path.basename(debs[p])}" for p in INSTALLED)
    out = box.must(
        "rm -f /root/stop; ("
        "  i=0; while [ ! -e /root/stop ] || [ $i -lt 20 ]; do i=$((i+1));"
        f"   {HELPER} reinstall 'echo ok' reinstall-$i false 2>>/root/handoff.err || echo \"exit $i\" >>/root/handoff.err;"
        "  done; echo $i >/root/sent) &"
        f" apt-get install --reinstall -y --no-install-recommends {packages} >/root/reinstall.log 2>&1;"
        " status=$?; touch /root/stop; wait; echo $status; cat /root/sent", "hand-offs during a reinstall", 300)
    status, sent = out.split()[-2:]
    check(status == "0", f"apt reinstalls the packages while hand-offs run (exit {status})")
    sent = int(sent)
    print(f"  {sent} hand-offs made during the reinstall", flush=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        got = [line["arguments"][0] for line in received(box)[before:]]
        if len(got) >= sent:
            break
        time.sleep(0.5)
    expected = [f"reinstall-{i}" for i in range(1, sent + 1)]
    if sorted(got) != sorted(expected):
        # Where the lost ones fall among the service's restarts.
        print(box.run(f"journalctl --no-pager -o short-precise -u {NAME}.service | tail -25").stdout, flush=True)
    check(sorted(got) == sorted(expected),
          f"every one of {sent} hand-offs made during the reinstall is received once; missing "
          f"{sorted(set(expected) - set(got))[:10]}, extra {[g for g in got if got.count(g) > 1][:10]}")
    errors = box.run("cat /root/handoff.err").stdout
    if not check(ph_harness.ERROR_LINE not in errors and "exit " not in errors,
                 "no hand-off failed during the reinstall"):
        lines = errors.splitlines()
        for i, line in enumerate(lines):
            if "error" in line.lower():
                print("    " + "\n    ".join(lines[max(0, i - 3):i + 3]), flush=True)
        print(box.run(f"journalctl --no-pager -o short-precise -u {NAME}.service -u {NAME}.socket | tail -25").stdout,
              flush=True)


def check_remove_and_install_again(box, debs, marked):
    """Removed, the packages leave no timer to fire for a program that is gone; installed again, the tasks and
    the socket are enabled again."""
    box.must("apt-get remove -y " + " ".join(INSTALLED), "apt removes the packages")
    timer = box.run("systemctl is-enabled payload-task-quoting.timer; "
                    "systemctl is-active payload-task-quoting.timer").stdout.split()
    check(marked, "payload-task marks the units it writes (X-Payload-Task=)")
    check(timer == ["disabled", "inactive"], f"removal disables and stops the tasks' timers, got {timer}")
    socket_state = box.run(f"systemctl is-active {NAME}.socket; "
                           f"ls /etc/systemd/system/sockets.target.wants/{NAME}.socket 2>/dev/null").stdout.split()
    check(socket_state == ["inactive"], f"removal stops the socket and leaves no link to it, got {socket_state}")
    packages = " ".join(f"/root/pkgs/{os.path.basename(debs[p])}" for p in INSTALLED)
    box.must(f"apt-get install -y --no-install-recommends {packages}", "apt installs the packages again")
    timer = box.run("systemctl is-enabled payload-task-quoting.timer; "
                    "systemctl is-active payload-task-quoting.timer").stdout.split()
    check(timer == ["enabled", "active"], f"installed again, the tasks' timers run again, got {timer}")
    socket_state = box.run(f"systemctl is-enabled {NAME}.socket; systemctl is-active {NAME}.socket").stdout.split()
    check(socket_state == ["enabled", "active"],
          f"installed again, the reference service enables and starts the socket, got {socket_state}")


def check_purge(box):
    box.must("apt-get purge -y " + " ".join(INSTALLED), "apt purges the packages")
    left = box.run("ls /etc/systemd/system/payload-task-* /etc/systemd/system/*.wants/payload-task-* "
                   "/var/lib/systemd/timers/stamp-payload-task-* /var/lib/payload-task 2>/dev/null").stdout.split()
    timers = box.run("systemctl list-timers --all --no-legend 'payload-task-*'").stdout.strip()
    check(not left, f"purging leaves no task unit, link, stamp or script: {left}")
    check(timers == "", f"purging leaves no task timer: {timers!r}")
    socket_state = box.run(f"systemctl is-active {NAME}.socket").stdout.strip()
    check(socket_state != "active", f"after the purge nothing listens on the helper service's socket, got {socket_state}")


def main():
    if os.geteuid() != 0:
        ph_harness.skip("needs root to make and boot a Debian root file system")
    for tool in ("mmdebstrap", "systemd-nspawn", "nsenter"):
        if shutil.which(tool) is None:
            ph_harness.skip(f"{tool} is not installed (scripts/bootstrap.sh debian installs it)")
    debs = ph_debian.debs(BUILD)
    work = os.path.join(BUILD, "debian-system")
    os.makedirs(work, exist_ok=True)
    remove_stale_roots(work)
    tarball = root_tarball(work)
    root = os.path.join(work, f"root-{os.getpid()}")
    os.makedirs(root)
    box = None
    try:
        ph_harness.must(["tar", "-C", root, "-xf", tarball], "unpack the root file system")
        os.makedirs(os.path.join(root, "root", "pkgs"))
        for package in INSTALLED:
            shutil.copy(debs[package], os.path.join(root, "root", "pkgs"))
        with open(os.path.join(root, "root", "task.sh"), "w", encoding="utf-8", newline="") as f:
            f.write(SCRIPT)
        box = Container(root, os.path.join(work, "nspawn.log"))
        if not box.wait_booted():
            with open(os.path.join(work, "nspawn.log"), errors="replace") as f:
                print(f.read()[-3000:], flush=True)
            box.stop()
            box = None
            ph_harness.skip("systemd-nspawn cannot boot a Debian system here (its log is above)")
        try:
            install(box, debs)
            marked = check_tasks(box)
            check_lost_task(box)
            check_reinstall(box, debs)
            check_remove_and_install_again(box, debs, marked)
            check_purge(box)
        except RuntimeError:
            pass
    finally:
        if box is not None:
            box.stop()
        if box is None or box.nspawn.poll() is not None:
            shutil.rmtree(root, ignore_errors=True)
    checker.finish()


main()
