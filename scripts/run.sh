#!/usr/bin/env bash
# The main job, as the system runs it: a systemd timer fires payload-helper with a scheduled script task, the
# helper service's socket unit starts the service at payload-helper's connect, and the service receives the
# task. Everything runs beside a private systemd in a private mount namespace (tests/support/private-systemd.sh),
# so nothing on the machine is touched. Needs root (or sudo) and systemd installed. Works from a checkout
# anywhere: the runtime is installed where the task units' sandbox can see it (a build tree under /tmp or a
# home folder is hidden from them). A failure is said in one line: what failed and why.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "run: FAILED: $*" >&2; exit 1; }
trap 'status=$?; fail "\`$BASH_COMMAND\` (line $LINENO) exited with status $status"' ERR

# PH_BUILD_DIR puts the build elsewhere than the preset's build/default.
build=$(realpath -m "${PH_BUILD_DIR:-build/default}")
name=$(sed -n 's/^HELPER_MACH_SERVICE_NAME:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
recorder=$build/tools/helper_service_recorder/helper-service-recorder

if [ "${PH_RUN_INSIDE:-}" != 1 ]; then
  scripts/bootstrap.sh
  echo "==> configure and build (default preset)"
  cmake --preset default -B "$build" >/dev/null
  cmake --build "$build" --target payload-helper helper-service-recorder payload-task payload-task-launcher \
    ph_man_pages
  name=$(sed -n 's/^HELPER_MACH_SERVICE_NAME:STRING=//p' "$build/CMakeCache.txt")
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "run: needs root or sudo for a private systemd" >&2; exit 1; }
    as_root=(sudo)
  fi
  work=$(mktemp -d /tmp/ph-run.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  # The shipped units, with the reference service of this build tree put in by a drop-in, the way an agent
  # points the unit at its own service; what the service prints goes to files of this run.
  mkdir -p "$work/units/$name.service.d"
  cp "$build/packaging/systemd/$name.socket" "$build/packaging/systemd/$name.service" "$work/units/"
  cat > "$work/units/$name.service.d/run.conf" <<CONF
[Service]
ExecStart=
ExecStart=$recorder --name $name
StandardOutput=append:$work/received.jsonl
StandardError=append:$work/service.log
CONF
  trap - ERR
  set +e
  "${as_root[@]}" env PH_RUN_INSIDE=1 PH_RUN_WORK="$work" PH_BUILD_DIR="$build" \
    PH_SYSTEMD_RUNTIME_BUILD="$build" PH_SYSTEMD_LOG="$work/manager.log" \
    tests/support/private-systemd.sh "$work/units" "$0" "$@"
  status=$?
  set -e
  [ $status -eq 77 ] && echo "run: no systemd or no root here; nothing was run" >&2
  exit $status
fi

# Inside: a private systemd user manager runs beside us; `systemctl --user` talks to it.
work=$PH_RUN_WORK
units=$PH_SYSTEMD_UNIT_DIR
sctl() { systemctl --user "$@"; }
show() { sctl show -P "$2" "$1"; }
indent() { sed 's/^/    /'; }

echo "==> the helper service's socket unit ($name.socket)"
sctl start "$name.socket"
echo "    socket: $(show "$name.socket" ActiveState) ($(show "$name.socket" SubState)), listening on $(show "$name.socket" Listen)"
echo "    $(stat -c '%A %U %n' "/run/xpc/$name") ; $(stat -c '%A %n' /run/xpc)"
echo "    service: $(show "$name.service" ActiveState) (not started until a client connects)"

script=$'#!/bin/sh\n# a scheduled task\necho "Hello from a scheduled task: $HOME, 100% \\"quoted\\", caf\u00e9"\n\tprintf \'%s\\n\' done'
reference="task-0001"
# The runtime as installed (private-systemd.sh put it where the task units can see it); payload-task finds
# payload-helper and the launcher beside itself. The task files live in this namespace's /run.
task_tool=$PH_RUNTIME_PREFIX/bin/payload-task
task_options=(--user --unit-dir "$units" --state-dir /run/payload-task-state)
echo "==> payload-task add sample-task: a timer firing every 2 seconds, script of ${#script} characters"
# payload-helper's log lines (standard error) to a file of this run, since this manager has no journal.
mkdir -p "$units/payload-task-sample-task.service.d"
printf '[Service]\nStandardError=append:%s/helper.log\n' "$work" > "$units/payload-task-sample-task.service.d/run.conf"
"$task_tool" add sample-task --calendar '*:*:0/2' --reference "$reference" --script "$script" --report \
  "${task_options[@]}" 2>&1 | indent
sed -n 's/^ExecStart=/    ExecStart=/p' "$units/payload-task-sample-task.service"
echo "    $("$task_tool" list --user --unit-dir "$units")"
echo "    timer: $(show payload-task-sample-task.timer ActiveState), next run $(show payload-task-sample-task.timer NextElapseUSecRealtime)"

echo "==> waiting for the timer to fire"
# Until the service has the task, or the task's run ended without handing it over: then nothing more comes.
for _ in $(seq 200); do
  [ -s "$work/received.jsonl" ] && break
  result=$(show payload-task-sample-task.service Result)
  if [ "$result" != success ]; then
    fail "the task's service ended with $result (exit status $(show payload-task-sample-task.service ExecMainStatus)):" \
      "$(tail -n 1 "$work/helper.log" 2>/dev/null || echo 'it logged nothing')"
  fi
  sleep 0.05
done
[ -s "$work/received.jsonl" ] ||
  fail "the service received nothing within 10 s; timer $(show payload-task-sample-task.timer ActiveState)," \
    "task service $(show payload-task-sample-task.service ActiveState)," \
    "helper service $(show "$name.service" ActiveState) ($(show "$name.service" Result))"
echo "    timer fired at $(show payload-task-sample-task.timer LastTriggerUSec); stopping it now"
sctl stop payload-task-sample-task.timer
for _ in $(seq 100); do [ "$(show payload-task-sample-task.service ActiveState)" = inactive ] && break; sleep 0.05; done
echo "    payload-task-sample-task.service: result $(show payload-task-sample-task.service Result), exit status $(show payload-task-sample-task.service ExecMainStatus)"
echo "    payload-helper's log lines:"
indent < "$work/helper.log" 2>/dev/null | indent || true

echo "==> the socket unit started the service at payload-helper's connect"
echo "    service: $(show "$name.service" ActiveState) ($(show "$name.service" SubState)), main pid $(show "$name.service" MainPID), triggered by $(show "$name.service" TriggeredBy)"
echo "    service log:"
indent < "$work/service.log" | indent

echo "==> what the service received (one JSON line per request)"
head -n 1 "$work/received.jsonl" | indent
python3 - "$work/received.jsonl" "$script" "$reference" <<'PY'
import json, sys
line = json.loads(open(sys.argv[1], encoding="utf-8").readline())
same = line["arguments"] == [sys.argv[3], sys.argv[2], True]
print("    script and reference " + ("identical to what was scheduled, byte for byte" if same else "DIFFER from what was scheduled"))
sys.exit(0 if same else 1)
PY

echo "==> stop the service (SIGTERM) and remove the task"
sctl stop "$name.service" 2>/dev/null # (it warns that the socket can start it again: intended)
echo "    service: $(show "$name.service" ActiveState), result $(show "$name.service" Result), exit status $(show "$name.service" ExecMainStatus); socket still $(show "$name.socket" SubState)"
"$task_tool" remove sample-task "${task_options[@]}" 2>&1 | indent
rm -r "$units/payload-task-sample-task.service.d"
