#!/usr/bin/env python3
"""Scheduled tasks as systemd timers, with the runtime installed where the task units can see it: payload-task
writes a timer and service pair and a root-only task file and schedules the timer; the real manager fires it,
the launcher starts payload-helper, which hands the script over, and the socket-activated service receives it
byte for byte. Bad input writes nothing; tasks of the same name and units of others are refused; list and
remove see only what payload-task wrote, and remove leaves no unit, link, stamp or task file."""

import json
import os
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


STATE_DIR = "/run/payload-task-state"  # visible to the task units, unlike the machine's /tmp


def task_tool():
    return ph_systemd.installed_program("bin/payload-task")


def tool(paths, *args, **kwargs):
    return subprocess.run([task_tool()] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def common(unit_dir):
    return ["--user", "--unit-dir", unit_dir, "--state-dir", STATE_DIR]


def add(paths, unit_dir, name, script, reference, calendar, report=True, extra=()):
    args = ["add", name, "--calendar", calendar, "--reference", reference, "--script", script] + \
        common(unit_dir) + list(extra)
    if report:
        args.append("--report")
    return tool(paths, *args)


def task_files(unit_dir, name):
    return [os.path.join(unit_dir, f"payload-task-{name}.{kind}") for kind in ("timer", "service")]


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
        ("launcher path with a specifier", ["add", "ok", "--launcher", "/opt/%n/launcher"], "launcher path"),
        ("state folder others may enter", ["add", "ok", "--state-dir", "/tmp"], "nobody else may enter"),
    ]
    for what, args, complaint in cases:
        full = list(args)
        for option, value in (("--calendar", "daily"), ("--reference", "r"), ("--script", "s")):
            if option not in full:
                full += [option, value]
        full += ["--user", "--unit-dir", unit_dir, "--no-enable"]
        if "--state-dir" not in full:
            full += ["--state-dir", STATE_DIR]
        result = tool(paths, *full)
        check.equal(result.returncode, 1, f"{what}: exit status")
        check.check(complaint in result.stderr, f"{what}: message names the {complaint}: {result.stderr!r}")
    # Bytes that cannot travel as an argument or as payload-helper's text.
    for what, data in (("script not UTF-8", b"echo \xff\n"), ("script with a NUL byte", b"echo\x00x"),
                       ("script over the argument limit", b"x" * 131072)):
        result = subprocess.run([task_tool(), "add", "ok", "--calendar", "daily", "--reference", "r",
                                 "--script-file", "-"] + common(unit_dir),
                                input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check.equal(result.returncode, 1, f"{what}: exit status")
        check.check(b"script" in result.stderr, f"{what}: message names the script: {result.stderr!r}")
    check.equal(sorted(os.listdir(unit_dir)), before, "nothing written on bad input")
    check.check(not os.path.exists(STATE_DIR) or os.listdir(STATE_DIR) == [], "no task file on bad input")


def test_generated_units_verify(paths, check, unit_dir):
    result = add(paths, unit_dir, "verify-me", NASTY_SCRIPT, "ref \"quoted\" %i $X", "Mon..Fri 09:00",
                 extra=["--no-enable"])
    check.equal(result.returncode, 0, f"add for verify: {result.stderr}")
    files = task_files(unit_dir, "verify-me")
    # The units name payload-task's manual page, which this build tree has not installed on the machine.
    verify = subprocess.run(["systemd-analyze", "verify", "--man=no"] + files, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check.equal(verify.returncode, 0, "systemd-analyze verify of a task's units")
    check.equal(verify.stdout.strip(), "", "systemd-analyze verify output")
    listed = tool(paths, "list", *common(unit_dir)[:3])
    check.check("verify-me\tMon..Fri 09:00" in listed.stdout.splitlines(), f"list shows the task: {listed.stdout!r}")
    removed = tool(paths, "remove", "verify-me", *common(unit_dir))
    check.equal(removed.returncode, 0, f"remove exit status: {removed.stderr}")
    check.check(not any(os.path.exists(f) for f in files), "both units removed")
    check.check(not os.path.exists(os.path.join(STATE_DIR, "verify-me.task")), "task file removed")
    again = tool(paths, "remove", "verify-me", *common(unit_dir))
    check.equal(again.returncode, 1, "removing twice")
    check.check("no task verify-me" in again.stderr, f"removing twice says why: {again.stderr!r}")
    check.check("verify-me" not in tool(paths, "list", *common(unit_dir)[:3]).stdout, "list after remove")


def test_script_and_reference_readable_by_root_only(paths, check, unit_dir):
    """What other users can read, the unit files and every property the manager shows for the units, holds
    neither the script nor the reference; the task file does, and only root may open it."""
    script, reference = "echo secret-token-5f1c", "ref-private-9e2a"
    result = add(paths, unit_dir, "private", script, reference, "daily", extra=["--no-enable"])
    check.equal(result.returncode, 0, f"add: {result.stderr}")
    ph_systemd.systemctl("daemon-reload")
    for unit in ("payload-task-private.service", "payload-task-private.timer"):
        with open(os.path.join(unit_dir, unit)) as f:
            text = f.read()
        shown = ph_systemd.systemctl("show", "--all", unit)
        for secret in (script, reference):
            check.check(secret not in text, f"{unit} holds {secret!r}")
            check.check(secret not in shown, f"systemctl show {unit} holds {secret!r}")
    task_file = os.path.join(STATE_DIR, "private.task")
    info, folder = os.stat(task_file), os.stat(STATE_DIR)
    check.equal((oct(info.st_mode & 0o777), info.st_uid), ("0o600", 0), "task file mode and owner")
    check.equal(oct(folder.st_mode & 0o777), "0o700", "state folder mode")
    with open(task_file, "rb") as f:
        check.check(script.encode() in f.read(), "the task file holds the script")
    as_nobody = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat", task_file],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check.check(as_nobody.returncode != 0 and script not in as_nobody.stdout,
                f"uid 65534 reads the task file: {as_nobody.returncode} {as_nobody.stdout!r}")
    check.equal(tool(paths, "remove", "private", *common(unit_dir)).returncode, 0, "remove")


def test_names_taken_and_units_of_others(paths, check, unit_dir):
    """add refuses a name in use unless told to replace it; units without payload-task's marker are never
    replaced, removed or listed, not even by remove --all."""
    check.equal(add(paths, unit_dir, "taken", "echo one", "r1", "daily").returncode, 0, "first add")
    second = add(paths, unit_dir, "taken", "echo two", "r2", "daily")
    check.equal(second.returncode, 1, "second add of the same name")
    check.check("--replace" in second.stderr, f"the refusal names --replace: {second.stderr!r}")
    with open(os.path.join(STATE_DIR, "taken.task"), "rb") as f:
        check.check(b"echo one" in f.read(), "the refused add changed nothing")
    replaced = add(paths, unit_dir, "taken", "echo two", "r2", "weekly", extra=["--replace"])
    check.equal(replaced.returncode, 0, f"add --replace: {replaced.stderr}")
    check.equal(ph_systemd.unit_property("payload-task-taken.timer", "TimersCalendar").count("weekly") +
                ph_systemd.unit_property("payload-task-taken.timer", "TimersCalendar").count("Mon *-*-* 00:00:00"),
                1, "the manager has the replaced calendar")

    foreign = os.path.join(unit_dir, "payload-task-foreign.service")
    foreign_text = "[Unit]\nDescription=someone else's\n\n[Service]\nType=oneshot\nExecStart=/bin/true\n"
    with open(foreign, "w") as f:
        f.write(foreign_text)
    for what, result in (
            ("add over it", add(paths, unit_dir, "foreign", "echo", "r", "daily", extra=["--replace"])),
            ("remove it", tool(paths, "remove", "foreign", *common(unit_dir)))):
        check.equal(result.returncode, 1, f"{what}: exit status")
        check.check("not written by payload-task" in result.stderr, f"{what}: says why: {result.stderr!r}")
    listed = tool(paths, "list", *common(unit_dir)[:3]).stdout.splitlines()
    check.equal([line.split("\t")[0] for line in listed], ["taken"], "list shows only its own")
    removed = tool(paths, "remove", "--all", *common(unit_dir))
    check.equal(removed.returncode, 0, f"remove --all: {removed.stderr}")
    check.check(not any(os.path.exists(f) for f in task_files(unit_dir, "taken")), "remove --all removed ours")
    with open(foreign) as f:
        check.equal(f.read(), foreign_text, "the unit of someone else after remove --all")
    os.remove(foreign)
    check.equal(ph_systemd.unit_property("payload-task-taken.timer", "LoadState"), "not-found",
                "the manager reloaded after remove --all")


def test_timer_fires_and_script_arrives_byte_for_byte(paths, check, unit_dir):
    """add schedules the timer itself; the two-step form (--no-enable, then systemctl) still works. Both fire,
    both scripts arrive as written, and remove leaves no unit, link, timer stamp or task file."""
    work = ph_systemd.work_dir()
    ph_systemd.systemctl("start", f"{ph_harness.SERVICE_NAME}.socket")
    cases = [
        ("nasty", NASTY_SCRIPT, "ref-\"nasty\" $USER %n", True, []),
        ("empties", "", "", False, ["--no-enable"]),
    ]
    for name, script, reference, report, extra in cases:
        result = add(paths, unit_dir, name, script, reference, "*:*:0/2", report=report, extra=extra)
        check.equal(result.returncode, 0, f"add {name}: {result.stderr}")
    check.equal(ph_systemd.unit_property("payload-task-nasty.timer", "ActiveState"), "active",
                "add scheduled the timer")
    ph_systemd.systemctl("daemon-reload")
    ph_systemd.systemctl("enable", "--now", "payload-task-empties.timer")
    path = os.path.join(work, "received.jsonl")

    def both_arrived():
        lines = [json.loads(line) for line in ph_systemd.read_lines(path)]
        refs = {line["arguments"][0] for line in lines if line["selector"] == ph_harness.EXECUTE_SELECTOR}
        return lines if all(case[2] in refs for case in cases) else None

    try:
        lines = ph_systemd.wait_for(both_arrived, timeout=30, what="both timers firing")
    except TimeoutError as error:
        check.check(False, f"{error}; payload-task-nasty.service: "
                    f"{ph_systemd.systemctl('status', 'payload-task-nasty.service', check=False)}")
        return
    for name, script, reference, report, _ in cases:
        got = next(line["arguments"] for line in lines if line["arguments"][0] == reference)
        check.equal(got[1], script, f"{name}: script as received")
        check.equal(got[2], report, f"{name}: report flag")
        check.equal(ph_systemd.unit_property(f"payload-task-{name}.service", "Result"), "success",
                    f"{name}: task service result")
    stamps = os.path.join(os.environ["HOME"], ".local", "share", "systemd", "timers")
    check.check(os.path.exists(os.path.join(stamps, "stamp-payload-task-nasty.timer")),
                "the manager keeps a stamp of the persistent timer")
    for name, *_ in cases:
        result = tool(paths, "remove", name, *common(unit_dir))
        check.equal(result.returncode, 0, f"remove {name}: {result.stderr}")
        left = [p for p in task_files(unit_dir, name) + [
            os.path.join(unit_dir, "timers.target.wants", f"payload-task-{name}.timer"),
            os.path.join(stamps, f"stamp-payload-task-{name}.timer"),
            os.path.join(STATE_DIR, f"{name}.task")] if os.path.lexists(p)]
        check.equal(left, [], f"{name}: what remove left")
        check.equal(ph_systemd.unit_property(f"payload-task-{name}.timer", "ActiveState"), "inactive",
                    f"{name}: timer after remove")


def body(paths, check):
    unit_dir = os.environ["PH_SYSTEMD_UNIT_DIR"]
    for test in (test_bad_input_writes_nothing, test_generated_units_verify,
                 test_script_and_reference_readable_by_root_only, test_names_taken_and_units_of_others,
                 test_timer_fires_and_script_arrives_byte_for_byte):
        print(f"== {test.__name__}", flush=True)
        try:
            test(paths, check, unit_dir)
        except (TimeoutError, RuntimeError) as error:
            check.check(False, f"{test.__name__}: {error}")


if __name__ == "__main__":
    ph_systemd.main(body)
