#!/usr/bin/env python3
"""payload-task-launcher, as a task's unit starts it: the program of the task file gets exactly the file's
argument list, byte for byte; a task file someone else could have written or replaced, or one damaged, starts
nothing and says why in one line."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import ph_harness

parser = argparse.ArgumentParser()
parser.add_argument("--build-dir", required=True)
parser.add_argument("--source-dir", required=True)
parser.add_argument("--shared-dir", required=True)
args = parser.parse_args()
LAUNCHER = os.path.join(os.path.abspath(args.build_dir), "tools", "payload_task", "payload-task-launcher")
checker = ph_harness.Checker()

# The program started prints the arguments it was given, as JSON of their bytes.
SHOW_ARGUMENTS = "import sys, json; print(json.dumps([a.encode('utf-8', 'surrogateescape').hex() for a in sys.argv[1:]]))"


def task_file(arguments):
    data = b"payload-task-arguments 1\n" + str(len(arguments)).encode() + b"\n"
    for argument in arguments:
        data += str(len(argument)).encode() + b"\n" + argument + b"\n"
    return data


def write(path, data, mode=0o600):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    return path


def launch(path):
    return subprocess.run([LAUNCHER, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)


work = tempfile.mkdtemp(prefix="ph-launcher-")
try:
    python = sys.executable.encode()
    passed = [b"job", b"#!/bin/sh\necho \"$HOME\" 100% \\ 'q'\t\r\n", "caf\u00e9 \u2028".encode(), b"", b"--help",
              b"\xff not UTF-8 is still passed on", b"true"]
    good = write(os.path.join(work, "good.task"), task_file([python, b"-c", SHOW_ARGUMENTS.encode()] + passed))
    result = launch(good)
    checker.equal(result.returncode, 0, f"launch: {result.stderr!r}")
    shown = [bytes.fromhex(item) for item in json.loads(result.stdout or b"[]")]
    checker.equal(shown, passed, "the arguments the program received")

    cases = [
        ("writable by others", write(os.path.join(work, "open.task"), open(good, "rb").read(), 0o666),
         b"not a regular file of ours"),
        ("writable by the group", write(os.path.join(work, "group.task"), open(good, "rb").read(), 0o620),
         b"not a regular file of ours"),
        ("damaged count", write(os.path.join(work, "count.task"), b"payload-task-arguments 1\n99\n"),
         b"taskfile.count"),
        ("cut short", write(os.path.join(work, "short.task"), task_file([python, b"xyz"])[:-3]),
         b"taskfile.truncated"),
        ("a program that does not exist", write(os.path.join(work, "gone.task"), task_file([b"/nonexistent/p"])),
         b"cannot start /nonexistent/p: No such file or directory"),
        ("missing", os.path.join(work, "missing.task"), b"No such file or directory"),
    ]
    link = os.path.join(work, "link.task")
    os.symlink(good, link)
    cases.append(("a symbolic link", link, b"Too many levels of symbolic links"))
    if os.geteuid() == 0:
        foreign = write(os.path.join(work, "foreign.task"), open(good, "rb").read())
        os.chown(foreign, 65534, 65534)
        cases.append(("owned by another user", foreign, b"not a regular file of ours"))
    else:
        print("  (not root: the case of a file owned by another user is left out)", flush=True)
    for what, path, complaint in cases:
        result = launch(path)
        checker.equal(result.returncode, 1, f"{what}: exit status")
        checker.equal(result.stdout, b"", f"{what}: nothing started")
        lines = result.stderr.splitlines()
        checker.check(len(lines) == 1 and lines[0].startswith(b"payload-task-launcher: ") and complaint in lines[0],
                      f"{what}: one line naming {complaint!r}: {result.stderr!r}")
    for what, argv in (("no argument", []), ("a relative path", ["good.task"]), ("two files", [good, good])):
        result = subprocess.run([LAUNCHER] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        checker.equal(result.returncode, 64, f"{what}: usage exit status")
        checker.check(b"usage" in result.stderr, f"{what}: says the usage: {result.stderr!r}")
finally:
    shutil.rmtree(work, ignore_errors=True)

checker.finish()
