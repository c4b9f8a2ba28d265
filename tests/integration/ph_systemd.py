"""Integration tests beside a real systemd: runs a test body inside tests/support/private-systemd.sh, with the
helper service's generated units and a drop-in that points them at the build tree's reference service."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import ph_harness

_INSIDE = "PH_SYSTEMD_TEST_INSIDE"


def unit_dir(paths):
    return os.path.join(paths.build_dir, "packaging", "systemd")


def shipped_units(paths):
    return sorted(name for name in os.listdir(unit_dir(paths)) if name.endswith((".service", ".socket")))


def harness(paths):
    return os.path.join(paths.source_dir, "tests", "support", "private-systemd.sh")


def run_inside(paths, work):
    """Re-runs this script beside a private systemd, once, and exits with its status. Returns when already
    inside. `work` is a folder on the machine's file system that both sides see."""
    if os.environ.get(_INSIDE) == "1":
        return
    if shutil.which("systemctl") is None or not os.access("/lib/systemd/systemd", os.X_OK):
        ph_harness.skip("no systemd on this machine")
    if os.geteuid() != 0:
        ph_harness.skip("needs root for a private systemd")
    units = os.path.join(work, "units")
    os.makedirs(units)
    for name in shipped_units(paths):
        shutil.copy(os.path.join(unit_dir(paths), name), units)
    write_service_drop_in(paths, units, work)
    env = dict(os.environ, **{_INSIDE: "1", "PH_SYSTEMD_WORK": work,
                              "PH_SYSTEMD_LOG": os.path.join(work, "manager.log"),
                              "PH_SYSTEMD_RUNTIME_BUILD": paths.build_dir})
    result = subprocess.run([harness(paths), units, sys.executable] + sys.argv, env=env)
    if result.returncode not in (0, ph_harness.SKIP):
        with open(os.path.join(work, "manager.log"), errors="replace") as log:
            tail = log.read()[-4000:]
        print("--- manager log (end) ---\n" + tail, flush=True)
    sys.exit(result.returncode)


def write_service_drop_in(paths, units, work):
    """Runs the build tree's recorder in place of the installed one, the way an agent points the unit at its
    own service, and keeps what it prints in files of the work folder."""
    folder = os.path.join(units, f"{ph_harness.SERVICE_NAME}.service.d")
    os.makedirs(folder)
    with open(os.path.join(folder, "test.conf"), "w") as conf:
        conf.write("[Service]\nExecStart=\n"
                   f"ExecStart={paths.recorder} --name {ph_harness.SERVICE_NAME}\n"
                   f"StandardOutput=append:{work}/received.jsonl\n"
                   f"StandardError=append:{work}/service.log\n"
                   # Long enough to write a request while the manager waits to restart the service.
                   "RestartSec=3s\n")


def systemctl(*args, check=True):
    result = subprocess.run(["systemctl", "--user"] + list(args), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"systemctl {' '.join(args)}: {result.stdout.strip()}")
    return result.stdout.strip()


def unit_property(unit, name):
    return systemctl("show", "-P", name, unit)


def wait_for(predicate, timeout=20, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError(f"timed out waiting for {what}")


def read_lines(path):
    """The complete lines of a file another process is appending to. Split on line feeds only: the JSON
    lines may hold U+2028 and other characters str.splitlines() takes for line ends."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    return [line.decode("utf-8") for line in data.split(b"\n")[:-1]]


def work_dir():
    return os.environ["PH_SYSTEMD_WORK"]


def installed_program(relative):
    """A program of the runtime that private-systemd.sh installed where the task units can see it."""
    return os.path.join(os.environ["PH_RUNTIME_PREFIX"], relative)


def new_work_dir():
    return tempfile.mkdtemp(prefix="ph-systemd-test-")


def parse_paths():
    """The common arguments, without ph_harness.setup()'s own namespace (the private systemd is ours)."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--shared-dir", required=True)
    args = parser.parse_args()
    paths = ph_harness.Paths(os.path.abspath(args.build_dir), os.path.abspath(args.source_dir),
                             os.path.abspath(args.shared_dir))
    paths.task_tool = os.path.join(paths.build_dir, "tools", "payload_task", "payload-task")
    paths.launcher = os.path.join(paths.build_dir, "tools", "payload_task", "payload-task-launcher")
    for binary in (paths.helper, paths.recorder, paths.task_tool, paths.launcher):
        if not os.access(binary, os.X_OK):
            print(f"FAILED: {binary} is not built", flush=True)
            sys.exit(1)
    return paths


def main(body):
    """Runs body(paths, checker) beside a private systemd; the work folder is removed afterwards."""
    paths = parse_paths()
    if os.environ.get(_INSIDE) != "1":
        work = new_work_dir()
        try:
            run_inside(paths, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    checker = ph_harness.Checker()
    body(paths, checker)
    checker.finish()
