#!/usr/bin/env bash
# Runs a command beside a real systemd service manager that exists only inside a private mount namespace, so
# that units, socket activation and timers are exercised for real on a machine whose own first process may not
# be systemd, and without touching the machine's services.
#
#   tests/support/private-systemd.sh UNIT_DIR COMMAND [ARG...]
#
# The manager is a user instance run as root: it has no boot steps (so nothing of the machine is cleaned up)
# and needs no PID namespace. UNIT_DIR's contents (units and drop-in folders) are copied into its unit folder,
# whose path COMMAND finds in $PH_SYSTEMD_UNIT_DIR for units it writes itself (then `systemctl --user
# daemon-reload`). COMMAND runs with XDG_RUNTIME_DIR set, so `systemctl --user` reaches the manager. The exit
# status is COMMAND's; 77 when there is no systemd or no root, which test runners count as skipped.
#
# Inside the namespace /run is a fresh tmpfs (so /run/xpc is private), /dev/log is a private sink, and the
# manager logs to $PH_SYSTEMD_LOG (default: discarded) instead of the machine's kernel log or journal.
#
# With PH_SYSTEMD_RUNTIME_BUILD=BUILD_DIR, the build's runtime component (payload-helper, payload-task and the
# launcher) is installed under /run/payload-helper-runtime, whose path COMMAND finds in $PH_RUNTIME_PREFIX:
# what the task units start must be where their sandbox lets them see it (PrivateTmp= and ProtectHome= hide
# a build tree under /tmp or a home folder), and installed programs find each other as a package's do.
set -euo pipefail
skip=77
[[ $# -ge 2 ]] || { echo "usage: private-systemd.sh UNIT_DIR COMMAND [ARG...]" >&2; exit 2; }
manager=/lib/systemd/systemd
[[ -x $manager ]] || { echo "private-systemd: no systemd at $manager" >&2; exit $skip; }
[[ $(id -u) -eq 0 ]] || { echo "private-systemd: needs root for a mount namespace" >&2; exit $skip; }
units=$(realpath "$1"); shift
[[ -d $units ]] || { echo "private-systemd: no folder $units" >&2; exit 2; }

if [[ ${PH_SYSTEMD_NAMESPACE:-} != 1 ]]; then
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "private-systemd: mount namespaces are not permitted here" >&2; exit $skip; }
  exec env PH_SYSTEMD_NAMESPACE=1 unshare --mount --propagation private -- "$0" "$units" "$@"
fi

state=$(mktemp -d /tmp/ph-systemd.XXXXXX)
mount -t tmpfs -o mode=0755 ph-systemd-run /run
# /run/systemd/system tells the manager (and systemctl) that systemd is the service manager here.
mkdir -p /run/systemd/system /run/user/0 /run/xpc
chmod 0700 /run/user/0
# What a booting manager makes for InaccessiblePaths= and ProtectHome=yes to mount over hidden paths.
inaccessible=/run/systemd/inaccessible
mkdir -p "$inaccessible/dir"
touch "$inaccessible/reg"
mkfifo "$inaccessible/fifo"
mknod "$inaccessible/chr" c 0 0
mknod "$inaccessible/blk" b 0 0
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$inaccessible/sock"
chmod 0000 "$inaccessible"/*

# The manager needs a cgroup tree it may write. A private tmpfs over /sys/fs/cgroup holds a named hierarchy
# with no controllers; named hierarchies are shared machine-wide, so this run works in a folder of its own
# (named like a slice holding a service, as the manager expects of the cgroup it starts in)
# and removes it at the end.
mount -t tmpfs ph-systemd-cgroup /sys/fs/cgroup
mkdir -p /sys/fs/cgroup/systemd
mount -t cgroup -o none,name=systemd ph-systemd-named /sys/fs/cgroup/systemd
run_cgroup=/sys/fs/cgroup/systemd/ph-systemd-$$.slice
mkdir -p "$run_cgroup/manager.service"
echo $$ > "$run_cgroup/manager.service/cgroup.procs"

# Programs run by the units log through syslog: keep their records in this namespace.
if [[ -e /dev/log || -L /dev/log ]]; then
  python3 -c 'import socket,sys,os; s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM); s.bind(sys.argv[1]);
os.write(1,b"x"); [s.recv(65536) for _ in iter(int,1)]' "$state/log" > "$state/sink-ready" &
  sink_pid=$!
  for _ in $(seq 50); do [[ -s $state/sink-ready ]] && break; sleep 0.05; done
  mount --bind "$state/log" "$(realpath /dev/log)"
fi

if [[ -n ${PH_SYSTEMD_RUNTIME_BUILD:-} ]]; then
  export PH_RUNTIME_PREFIX=/run/payload-helper-runtime
  cmake --install "$PH_SYSTEMD_RUNTIME_BUILD" --component runtime --prefix "$PH_RUNTIME_PREFIX" >/dev/null ||
    { echo "private-systemd: cannot install the runtime of $PH_SYSTEMD_RUNTIME_BUILD" >&2; exit 1; }
fi

export XDG_RUNTIME_DIR=/run/user/0 HOME=$state/home
export PH_SYSTEMD_UNIT_DIR=$HOME/.config/systemd/user
mkdir -p "$PH_SYSTEMD_UNIT_DIR"
cp -r "$units"/. "$PH_SYSTEMD_UNIT_DIR/"
# A sanitizer build's leak checker stops the process's threads with ptrace at exit, which the task units'
# system-call filter refuses: for such a build, and only beside this private manager, every task unit
# (a "payload-task-" prefix drop-in) also allows the debugging calls.
if [[ -n ${PH_SYSTEMD_RUNTIME_BUILD:-} ]] &&
   grep -q '^PH_SANITIZE:STRING=..*' "$PH_SYSTEMD_RUNTIME_BUILD/CMakeCache.txt" 2>/dev/null; then
  mkdir -p "$PH_SYSTEMD_UNIT_DIR/payload-task-.service.d"
  printf '[Service]\nSystemCallFilter=@debug\n' > "$PH_SYSTEMD_UNIT_DIR/payload-task-.service.d/sanitizer.conf"
fi

SYSTEMD_LOG_TARGET=console "$manager" --user >"${PH_SYSTEMD_LOG:-/dev/null}" 2>&1 &
manager_pid=$!
finish() {
  kill "$manager_pid" 2>/dev/null && wait "$manager_pid" 2>/dev/null || true
  [[ -n ${sink_pid:-} ]] && { kill "$sink_pid" 2>/dev/null; wait "$sink_pid" 2>/dev/null || true; }
  echo $$ > /sys/fs/cgroup/systemd/cgroup.procs 2>/dev/null || true
  find "$run_cgroup" -depth -type d -exec rmdir {} \; 2>/dev/null || true
  rm -rf "$state"
}
trap finish EXIT

for _ in $(seq 200); do
  case $(systemctl --user is-system-running 2>/dev/null || true) in
    running | degraded) break ;;
  esac
  kill -0 "$manager_pid" 2>/dev/null || { echo "private-systemd: the manager did not start" >&2; exit 1; }
  sleep 0.05
done
set +e
"$@"
status=$?
set -e
exit $status
