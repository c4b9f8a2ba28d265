#!/usr/bin/env python3
"""What every program does with its command line and its output, as a person meets it: a usage error says
what was wrong and exits 64; --help exits 0; a write that fails (a full disk, a closed pipe) is reported with
its reason and a nonzero status. Each program's manual page renders and names every option its --help
shows; the bash completions offer options, helper-call's selectors and the names of payload-task's own
tasks."""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import tempfile

import ph_harness

parser = argparse.ArgumentParser()
parser.add_argument("--build-dir", required=True)
parser.add_argument("--source-dir", required=True)
parser.add_argument("--shared-dir", required=True)
args = parser.parse_args()
build, source = os.path.abspath(args.build_dir), os.path.abspath(args.source_dir)
checker = ph_harness.Checker()

PROGRAMS = {
    "archive-tool": os.path.join(build, "tools", "archive_tool", "archive-tool"),
    "helper-call": os.path.join(build, "tools", "helper_call", "helper-call"),
    "helper-service-recorder": os.path.join(build, "tools", "helper_service_recorder", "helper-service-recorder"),
    "payload-task": os.path.join(build, "tools", "payload_task", "payload-task"),
    "payload-helper": os.path.join(build, "app", "payload-helper"),
}
MAN_SECTIONS = {"archive-tool": 1, "helper-call": 1, "helper-service-recorder": 8, "payload-task": 8,
                "payload-helper": 8}
COMPLETED = ("archive-tool", "helper-call", "helper-service-recorder", "payload-task")


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20, **kwargs)


print("case: usage errors say what was wrong and exit 64", flush=True)
USAGE_ERRORS = [
    ("archive-tool", [], "no command"),
    ("archive-tool", ["dump", "--frobnicate", "f"], "--frobnicate"),
    ("archive-tool", ["undo", "f"], "undo"),
    ("helper-call", ["--timeout"], "--timeout"),
    ("helper-call", ["--frobnicate", "isEnrolledWithReply:"], "--frobnicate"),
    ("helper-service-recorder", ["--frobnicate"], "--frobnicate"),
    ("helper-service-recorder", ["--name"], "--name needs a value"),
    ("helper-service-recorder", ["--user", "--base", "/x"], "--user and --base"),
    ("payload-task", [], "no command"),
    ("payload-task", ["schedule", "x"], "unknown command"),
    ("payload-task", ["add", "x", "--calendar", "daily", "--script", "s"], "--reference"),
    ("payload-task", ["add", "x", "--reference", "r", "--script", "s"], "--calendar"),
    ("payload-task", ["add", "x", "--calendar", "daily", "--reference", "r"], "--script"),
    ("payload-task", ["add", "x", "--script", "a", "--script-file", "b"], "script once"),
    ("payload-task", ["list", "--report"], "--report"),
    ("payload-task", ["remove"], "task name or --all"),
    ("payload-task", ["remove", "x", "--all"], "task name or --all"),
    ("payload-task", ["remove", "x", "--unit-dir"], "--unit-dir needs a value"),
    ("payload-task", ["list", "extra"], "extra"),
]
for name, argv, complaint in USAGE_ERRORS:
    result = run([PROGRAMS[name]] + argv)
    first = result.stderr.splitlines()[0] if result.stderr else ""
    checker.equal(result.returncode, 64, f"{name} {argv}: exit status")
    checker.check(first.startswith(f"{name}: ") and complaint in first,
                  f"{name} {argv}: the first line says what was wrong ({complaint!r}): {first!r}")
    checker.equal(result.stdout, "", f"{name} {argv}: nothing on standard output")

print("case: a failed write is reported with its reason and a nonzero status", flush=True)
plist = os.path.join(source, "tests", "golden", "AgentInfo.bplist")
OUTPUTS = [(name, ["--help"]) for name in PROGRAMS] + [(name, ["--version"]) for name in PROGRAMS] + [
    ("helper-call", ["--list"]),
    ("archive-tool", ["plist", plist]),
    ("archive-tool", ["dump", plist]),
]
for name, argv in OUTPUTS:
    with open("/dev/full", "w") as full:
        result = subprocess.run([PROGRAMS[name]] + argv, stdout=full, stderr=subprocess.PIPE, text=True,
                                timeout=20)
    checker.check(result.returncode != 0 and "No space left on device" in result.stderr,
                  f"{name} {argv} into a full disk: {result.returncode} {result.stderr!r}")
    reader, writer = os.pipe()
    os.close(reader)
    result = subprocess.run([PROGRAMS[name]] + argv, stdout=writer, stderr=subprocess.PIPE, text=True,
                            timeout=20)
    os.close(writer)
    checker.check(result.returncode != 0 and "Broken pipe" in result.stderr,
                  f"{name} {argv} into a closed pipe: {result.returncode} {result.stderr!r}")


def long_options(text):
    """The long options a text names, less those of other commands it quotes in backquotes."""
    return set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", re.sub(r"`[^`]*`", "", text)))


print("case: every program has a manual page that renders and names each option --help shows", flush=True)
man = shutil.which("man")
for name, section in MAN_SECTIONS.items():
    page = os.path.join(build, "docs", "man", f"{name}.{section}.gz")
    if not checker.check(os.path.exists(page), f"{name}: manual page {page} built"):
        continue
    with gzip.open(page, "rt") as f:
        roff = f.read()
    checker.check(f'.TH "{name}" "{section}"' in roff, f"{name}: the page is roff of section {section}")
    text = roff.replace("\\-", "-")
    if man:
        rendered = run([man, "-l", page], env=dict(os.environ, MANWIDTH="100"))
        checker.equal(rendered.returncode, 0, f"{name}: man -l renders the page: {rendered.stderr}")
        checker.check("NAME" in rendered.stdout and name in rendered.stdout, f"{name}: rendered page")
        text = rendered.stdout.replace("\u2010", "-").replace("\u2212", "-")
    helped = run([PROGRAMS[name], "--help"]).stdout
    missing = sorted(option for option in long_options(helped) if option not in text)
    checker.equal(missing, [], f"{name}: options of --help missing from the manual page")
    checker.check(f"{name}({section})" in helped, f"{name}: --help points at {name}({section})")


def complete(program_file, function, words, line=None):
    """Runs a completion function as bash would for the last word of `words`; returns its candidates."""
    line = line if line is not None else " ".join(words)
    script = (f'source "{program_file}"\n'
              'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE=$LINE; COMP_POINT=${#LINE}\n'
              f'{function}\nprintf "%s\\n" "${{COMPREPLY[@]}}"\n')
    result = subprocess.run(["bash", "-c", script, "complete"] + words, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=20, env=dict(os.environ, LINE=line))
    checker.equal(result.stderr, "", f"{function} {words}: no complaint")
    return [word for word in result.stdout.split("\n") if word]


print("case: bash completion of options, selectors and task names", flush=True)
completions = os.path.join(source, "packaging", "bash-completion")
for name in COMPLETED:
    helped = run([PROGRAMS[name], "--help"]).stdout
    with open(os.path.join(completions, name)) as f:
        offered = long_options(f.read())
    missing = sorted(long_options(helped) - offered)
    checker.equal(missing, [], f"{name}: options of --help the completion does not offer")

helper_call = PROGRAMS["helper-call"]
hc = os.path.join(completions, "helper-call")
checker.equal(complete(hc, "_helper_call", [helper_call, "isEnrolled"]), ["isEnrolledWithReply:"],
              "a selector from its start")
checker.equal(complete(hc, "_helper_call", [helper_call, "getEnrollmentDetail", ":", "app"],
                       line=f"{helper_call} getEnrollmentDetail:app"), ["appleScript:reply:"],
              "a selector after a colon, which bash splits words at")
checker.equal(complete(hc, "_helper_call", [helper_call, "--name", "x", "isEnrolledWithReply", ":", ""],
                       line=f"{helper_call} --name x isEnrolledWithReply: "), [],
              "nothing after the selector")
checker.equal(complete(hc, "_helper_call", [helper_call, "--sh"]), ["--show-secrets"], "an option")

print("case: payload-task's defaults follow where it is installed", flush=True)
work = tempfile.mkdtemp(prefix="ph-prefixes-")
try:
    for prefix in ("usr", "usr/local", "opt/agent"):
        root = os.path.join(work, prefix)
        installed = run(["cmake", "--install", build, "--component", "runtime", "--prefix", root])
        checker.equal(installed.returncode, 0, f"install the runtime under {prefix}: {installed.stderr}")
        folder = os.path.join(root, "libexec", "payload-helper")
        helped = run([os.path.join(root, "bin", "payload-task"), "--help"]).stdout
        for program in ("payload-helper", "payload-task-launcher"):
            path = os.path.join(folder, program)
            checker.check(f"(default {path})" in helped, f"under {prefix}: --help names {path}: {helped!r}")
            checker.check(os.access(path, os.X_OK), f"under {prefix}: {path} is installed")
        units = os.path.join(work, "units-" + prefix.replace("/", "-"))
        os.makedirs(units)
        added = run([os.path.join(root, "bin", "payload-task"), "add", "t", "--calendar", "daily", "--reference",
                     "r", "--script", "s", "--no-enable", "--unit-dir", units, "--state-dir",
                     os.path.join(work, "state-" + prefix.replace("/", "-"))])
        checker.equal(added.returncode, 0, f"under {prefix}: add: {added.stderr}")
        with open(os.path.join(units, "payload-task-t.service")) as f:
            exec_start = next(line for line in f if line.startswith("ExecStart="))
        checker.check(exec_start.startswith(f'ExecStart="{folder}/payload-task-launcher" '),
                      f"under {prefix}: the unit starts the launcher installed there: {exec_start!r}")
finally:
    shutil.rmtree(work, ignore_errors=True)

work = tempfile.mkdtemp(prefix="ph-completion-")
try:
    units, state = os.path.join(work, "units"), os.path.join(work, "state")
    os.makedirs(units)
    task_tool = PROGRAMS["payload-task"]
    for task in ("nightly", "noon"):
        added = run([task_tool, "add", task, "--calendar", "daily", "--reference", "r", "--script", "s",
                     "--no-enable", "--unit-dir", units, "--state-dir", state, "--helper", "/p", "--launcher", "/l"])
        checker.equal(added.returncode, 0, f"add {task}: {added.stderr}")
    with open(os.path.join(units, "payload-task-nobody.timer"), "w") as f:
        f.write("[Unit]\nDescription=not ours\n[Timer]\nOnCalendar=daily\n")
    pt = os.path.join(completions, "payload-task")
    checker.equal(complete(pt, "_payload_task", [task_tool, "remove", "--unit-dir", units, "n"]),
                  ["nightly", "noon"], "the names of payload-task's own tasks, not of others' units")
    checker.equal(complete(pt, "_payload_task", [task_tool, "re"]), ["remove"], "a command")
    checker.equal(complete(pt, "_payload_task", [task_tool, "add", "x", "--no"]), ["--no-enable"],
                  "an option of add")
    checker.equal(complete(pt, "_payload_task", [task_tool, "remove", "--no"]), ["--no-disable"],
                  "an option of remove")
finally:
    shutil.rmtree(work, ignore_errors=True)

checker.finish()
