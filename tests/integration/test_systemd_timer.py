#!/usr/bin/env python3
"""Scheduled tasks as systemd timers: payload-task writes a timer and service pair, the real manager fires it,
payload-helper hands the script over and the socket-activated service receives it byte for byte; bad input
writes nothing; list and remove."""

import json
import os
import shutil
import subprocess

import ph_harness
import ph_systemd

# Everything a unit file would otherwise read as syntax: quotes of both kinds, backslashes (one before a
# quote, one before 'n', one at the very end), specifiers, variables in both forms, '$$', line feeds, a tab,
# a carriage return, other control characters, a lone ';' word, leading and trailing blanks, non-ASCII.
NASTY_SCRIPT = (
    '  #!/bin/sh\n'
    'echo "double" \'single\' \\" \\n back\\\\slash\n'
    'printf "%s %n %% %%%% %i %H" $HOME ${PATH} $$ $1 "${UNSET:-x}" $\n'
    '\tindented ; echo after\r\n'
    ' ; \n'
    'ctl:\x01\x1b[0m\x7f\n'
    'caf\u00e9 \u20ac \U0001F600 \u2028 end  \\'
)


def tool(paths, *args, **kwargs):
    return subprocess.run([paths.task_tool] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def add(paths, unit_dir, name, script, reference, calendar, report=True, extra=()):
    args = ["add", name, "--calendar", calendar, "--reference", reference, "--script", script,
            "--unit-dir", unit_dir, "--helper", paths.helper] + list(extra)
    if report:
        args.append("--report")
    return tool(paths, *args)


def test_bad_input_writes_nothing(paths, check, unit_dir):
    before = sorted(os.listdir(unit_dir))
    cases = [
        ("name with a slash", ["add", "a/b"], "task name"),
        ("name starting with a dot", ["add", ".hidden"], "task name"),
        ("name with a blank", ["add", "a b"], "task name"),
        ("name too long", ["add", "n" * 65], "task name"),
        ("calendar the manager refuses", ["add", "ok", "--calendar", "every blue moon"], "calendar"),
        ("calendar with a line feed", ["add", "ok", "--calendar", "daily\nExecStartPre=/bin/false"], "calendar"),
        ("calendar with a specifier", ["add", "ok", "--calendar", "%H:00"], "calendar"),
        ("helper path relative", ["add", "ok", "--helper", "payload-helper"], "payload-helper path"),
        ("helper path with a variable", ["add", "ok", "--helper", "/opt/$X/payload-helper"], "payload-helper path"),
    ]
    for what, args, complaint in cases:
        full = list(args)
        for option, value in (("--calendar", "daily"), ("--reference", "r"), ("--script", "s")):
            if option not in full:
                full += [option, value]
        full += ["--unit-dir", unit_dir]
        if "--helper" not in full:
            full += ["--helper", paths.helper]
        result = tool(paths, *full)
        check.equal(result.returncode, 1, f"{what}: exit status")
        check.check(complaint in result.stderr, f"{what}: message names the {complaint}: {result.stderr!r}")
    # Bytes that cannot travel as an argument or as payload-helper's text.
    for what, data in (("script not UTF-8", b"echo \xff\n"), ("script with a NUL byte", b"echo\x00x"),
                       ("script over the argument limit", b"x" * 131072)):
        result = subprocess.run([paths.task_tool, "add", "ok", "--calendar", "daily", "--reference", "r",
                                 "--script-file", "-", "--unit-dir", unit_dir, "--helper", paths.helper],
                                input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check.equal(result.returncode, 1, f"{what}: exit status")
        check.check(b"script" in result.stderr, f"{what}: message names the script: {result.stderr!r}")
    check.equal(tool(paths, "add", "ok").returncode, 2, "missing options: usage")
    check.equal(sorted(os.listdir(unit_dir)), before, "nothing written on bad input")


def test_generated_units_verify(paths, check, unit_dir):
    result = add(paths, unit_dir, "verify-me", NASTY_SCRIPT, "ref \"quoted\" %i $X", "Mon..Fri 09:00")
    check.equal(result.returncode, 0, f"add for verify: {result.stderr}")
    files = [os.path.join(unit_dir, f"payload-task-verify-me.{kind}") for kind in ("timer", "service")]
    verify = subprocess.run(["systemd-analyze", "verify"] + files, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check.equal(verify.returncode, 0, "systemd-analyze verify of a task's units")
    check.equal(verify.stdout.strip(), "", "systemd-analyze verify output")
    listed = tool(paths, "list", "--unit-dir", unit_dir)
    check.check("verify-me\tMon..Fri 09:00" in listed.stdout.splitlines(), f"list shows the task: {listed.stdout!r}")
    removed = tool(paths, "remove", "verify-me", "--unit-dir", unit_dir)
    check.equal(removed.returncode, 0, "remove exit status")
    check.check(not any(os.path.exists(f) for f in files), "both units removed")
    check.equal(tool(paths, "remove", "verify-me", "--unit-dir", unit_dir).returncode, 1, "removing twice")
    check.check("verify-me" not in tool(paths, "list", "--unit-dir", unit_dir).stdout, "list after remove")


def test_timer_fires_and_script_arrives_byte_for_byte(paths, check, unit_dir):
    work = ph_systemd.work_dir()
    ph_systemd.systemctl("start", f"{ph_harness.SERVICE_NAME}.socket")
    cases = [
        ("nasty", NASTY_SCRIPT, "ref-\"nasty\" $USER %n", True),
        ("empties", "", "", False),
    ]
    for name, script, reference, report in cases:
        result = add(paths, unit_dir, name, script, reference, "*:*:0/2", report=report)
        check.equal(result.returncode, 0, f"add {name}: {result.stderr}")
    ph_systemd.systemctl("daemon-reload")
    for name, *_ in cases:
        ph_systemd.systemctl("start", f"payload-task-{name}.timer")
    path = os.path.join(work, "received.jsonl")

    def both_arrived():
        lines = [json.loads(line) for line in ph_systemd.read_lines(path)]
        refs = {line["arguments"][0] for line in lines if line["selector"] == ph_harness.EXECUTE_SELECTOR}
        return lines if all(reference in refs for _, _, reference, _ in cases) else None

    try:
        lines = ph_systemd.wait_for(both_arrived, timeout=30, what="both timers firing")
    except TimeoutError as error:
        check.check(False, f"{error}; payload-task-nasty.service: "
                    f"{ph_systemd.systemctl('status', 'payload-task-nasty.service', check=False)}")
        return
    for name, script, reference, report in cases:
        got = next(line["arguments"] for line in lines if line["arguments"][0] == reference)
        check.equal(got[1], script, f"{name}: script as received")
        check.equal(got[2], report, f"{name}: report flag")
        check.equal(ph_systemd.unit_property(f"payload-task-{name}.service", "Result"), "success",
                    f"{name}: task service result")
    for name, *_ in cases:
        ph_systemd.systemctl("stop", f"payload-task-{name}.timer")


def helper_the_units_can_start(paths):
    """The task units run with PrivateTmp=yes, which hides the machine's /tmp from the process they start: from
    a build tree under /tmp (a fresh clone in a temporary folder) payload-helper could never start. /run is the
    namespace's own tmpfs, which the units still see."""
    if not os.path.realpath(paths.helper).startswith(("/tmp/", "/var/tmp/")):
        return paths.helper
    folder = "/run/ph-test-helper"
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, "payload-helper")
    shutil.copy2(paths.helper, copy)
    return copy


def body(paths, check):
    unit_dir = os.environ["PH_SYSTEMD_UNIT_DIR"]
    paths.helper = helper_the_units_can_start(paths)
    for test in (test_bad_input_writes_nothing, test_generated_units_verify,
                 test_timer_fires_and_script_arrives_byte_for_byte):
        print(f"== {test.__name__}", flush=True)
        try:
            test(paths, check, unit_dir)
        except (TimeoutError, RuntimeError) as error:
            check.check(False, f"{test.__name__}: {error}")


if __name__ == "__main__":
    ph_systemd.main(body)
