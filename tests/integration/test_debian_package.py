"""The Debian package built by CPack from the build tree: its contents (`dpkg-deb -c`) in their places with
their modes, its control fields and dependencies, its maintainer scripts run against stand-ins for systemd's
Debian helpers, and lintian's verdict (no error)."""

import argparse
import glob
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import ph_harness

parser = argparse.ArgumentParser()
parser.add_argument("--build-dir", required=True)
parser.add_argument("--source-dir", required=True)
parser.add_argument("--shared-dir", required=True)
args = parser.parse_args()
BUILD = os.path.abspath(args.build_dir)
SOURCE = os.path.abspath(args.source_dir)
LAYERS = ("platform", "records", "helper_client")

checker = ph_harness.Checker()
check = checker.check


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=900, **kwargs)


def must(argv, what, **kwargs):
    return ph_harness.must(argv, what, timeout=900, **kwargs)


def shipped_units():
    """The units as the build makes them: plain ones from the source folder, templates filled in the build's."""
    paths = []
    for folder in (os.path.join(SOURCE, "packaging", "systemd"), os.path.join(BUILD, "packaging", "systemd")):
        for pattern in ("*.service", "*.socket"):
            paths += glob.glob(os.path.join(folder, pattern))
    return sorted(os.path.basename(path) for path in paths)


def list_contents(deb):
    """{path: (mode text, owner)} of every entry, paths without the leading '.'."""
    entries = {}
    for line in must(["dpkg-deb", "-c", deb], "dpkg-deb -c").stdout.splitlines():
        fields = line.split(None, 5)
        path = fields[5].split(" -> ")[0]
        entries[path[1:] if path.startswith(".") else path] = (fields[0], fields[1])
    return entries


def check_contents(entries):
    def present(path, mode=None):
        if check(path in entries, f"{path} is in the package") and mode is not None:
            check(entries[path][0] == mode, f"{path} has mode {mode}, got {entries[path][0]}")

    present("/usr/libexec/payload-helper/payload-helper", "-rwxr-xr-x")
    present("/usr/bin/archive-tool", "-rwxr-xr-x")
    present("/usr/bin/helper-service-recorder", "-rwxr-xr-x")
    for layer in LAYERS:
        present(f"/usr/lib/libpayload-helper-{layer}.a", "-rw-r--r--")
        present(f"/usr/lib/pkgconfig/payload-helper-{layer}.pc", "-rw-r--r--")
    for name in ("PayloadHelperConfig.cmake", "PayloadHelperConfigVersion.cmake", "PayloadHelperTargets.cmake"):
        present(f"/usr/lib/cmake/PayloadHelper/{name}")
    present("/usr/include/payload-helper/platform/ipc/frame.h", "-rw-r--r--")
    present("/usr/include/payload-helper/records/agent_info.h")
    present("/usr/include/payload-helper/helper_client/helper_protocol.h")
    present("/usr/share/doc/payload-helper/copyright", "-rw-r--r--")
    present("/usr/share/doc/payload-helper/changelog.gz", "-rw-r--r--")
    present("/usr/share/lintian/overrides/payload-helper", "-rw-r--r--")
    for unit in shipped_units():
        present(f"/lib/systemd/system/{unit}", "-rw-r--r--")
    check(all(owner == "root/root" for _, owner in entries.values()), "every entry is owned by root/root")
    check(not [p for p in entries if "fake_transport" in p or "/tests/" in p or BUILD in p or "/usr/local" in p],
          "no test code, build path or /usr/local entry in the package")
    check(not [p for p in entries if p.startswith("/usr/lib/systemd")],
          "units are in /lib/systemd/system, where this release's packages put them")


def check_unit_programs(deb, entries, work):
    """Every program a packaged unit starts is one the package installs (not a build-time or /usr/local path)."""
    root = os.path.join(work, "root")
    must(["dpkg-deb", "-x", deb, root], "dpkg-deb -x")
    for unit in shipped_units():
        with open(os.path.join(root, "lib", "systemd", "system", unit)) as f:
            for line in f:
                if line.startswith("ExecStart="):
                    program = line.split("=", 1)[1].split()[0].lstrip("-@:+!")
                    check(program in entries and entries[program][0].startswith("-rwx"),
                          f"{unit} starts {program}, which the package installs as a program")


def check_control(deb):
    fields = {}
    for line in must(["dpkg-deb", "-f", deb], "dpkg-deb -f").stdout.splitlines():
        if ":" in line and not line.startswith(" "):
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    check(fields.get("Package") == "payload-helper", f"Package field, got {fields.get('Package')}")
    check(fields.get("Version") == "0.1", f"Version field, got {fields.get('Version')}")
    depends = [d.strip().split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
    # The tools are linked dynamically against the C and C++ runtimes; shlibdeps must have found them.
    for library in ("libc6", "libstdc++6"):
        check(library in depends, f"Depends names {library}, got {fields.get('Depends')!r}")


FAKE_HELPER = """#!/bin/sh
echo "$(basename "$0") $*" >> "$PH_FAKE_LOG"
if [ "$1" = --quiet ] && [ "$2" = was-enabled ]; then exit "${PH_WAS_ENABLED_STATUS:-0}"; fi
exit 0
"""


def run_script(script, argv, fakes, log, was_enabled=0):
    open(log, "w").close()
    env = dict(os.environ, PATH=f"{fakes}:{os.environ['PATH']}", PH_FAKE_LOG=log,
               PH_WAS_ENABLED_STATUS=str(was_enabled))
    result = run(["sh", script, *argv], env=env)
    check(result.returncode == 0, f"{os.path.basename(script)} {' '.join(argv)} exits 0, got {result.returncode}")
    with open(log) as f:
        return f.read().splitlines()


def check_maintainer_scripts(control_dir, work):
    """The scripts as shipped name exactly the shipped socket units; their logic, configured for a sample socket
    and service, calls systemd's Debian helpers as debhelper's scripts do."""
    sockets = [u for u in shipped_units() if u.endswith(".socket")]
    for name in ("postinst", "prerm", "postrm"):
        path = os.path.join(control_dir, name)
        if not check(os.path.isfile(path), f"{name} is in the package"):
            return
        check(os.stat(path).st_mode & 0o777 == 0o755, f"{name} has mode 0755")
        with open(path) as f:
            text = f.read()
        check(re.search(r'^sockets="([^"]*)"$', text, re.M) is not None and
              re.search(r'^sockets="([^"]*)"$', text, re.M).group(1).split() == sockets,
              f"{name} names the shipped socket units {sockets}")

    fakes = os.path.join(work, "fakes")
    os.makedirs(fakes)
    for tool in ("deb-systemd-helper", "deb-systemd-invoke", "systemctl"):
        with open(os.path.join(fakes, tool), "w") as f:
            f.write(FAKE_HELPER)
        os.chmod(os.path.join(fakes, tool), 0o755)
    scripts = {}
    for name in ("postinst", "prerm", "postrm"):
        with open(os.path.join(SOURCE, "packaging", "debian", f"{name}.in")) as f:
            text = f.read().replace("@PH_SOCKET_UNITS@", "sample.socket").replace("@PH_SERVICE_UNITS@", "sample.service")
        scripts[name] = os.path.join(work, name)
        with open(scripts[name], "w") as f:
            f.write(text)
    log = os.path.join(work, "calls.log")
    systemd_running = os.path.isdir("/run/systemd/system")
    reload = ["systemctl --system daemon-reload"] if systemd_running else []

    calls = run_script(scripts["postinst"], ["configure"], fakes, log)
    expected = ["deb-systemd-helper unmask sample.socket", "deb-systemd-helper --quiet was-enabled sample.socket",
                "deb-systemd-helper enable sample.socket"]
    expected += reload + (["deb-systemd-invoke start sample.socket"] if systemd_running else [])
    check(calls == expected, f"first configure enables (and, under systemd, starts) the socket: {calls}")

    calls = run_script(scripts["postinst"], ["configure", "0.0.9"], fakes, log, was_enabled=1)
    expected = ["deb-systemd-helper unmask sample.socket", "deb-systemd-helper --quiet was-enabled sample.socket",
                "deb-systemd-helper update-state sample.socket"]
    expected += reload + (["deb-systemd-invoke restart sample.socket",
                           "deb-systemd-invoke try-restart sample.service"] if systemd_running else [])
    check(calls == expected, f"an upgrade keeps a socket the administrator disabled disabled: {calls}")

    calls = run_script(scripts["prerm"], ["upgrade", "0.2"], fakes, log)
    check(calls == [], f"prerm of an upgrade stops nothing: {calls}")
    calls = run_script(scripts["prerm"], ["remove"], fakes, log)
    expected = ["deb-systemd-invoke stop sample.socket sample.service"] if systemd_running else []
    check(calls == expected, f"prerm remove stops socket and service under systemd only: {calls}")

    calls = run_script(scripts["postrm"], ["remove"], fakes, log)
    check(calls == reload + ["deb-systemd-helper mask sample.socket"], f"postrm remove masks the socket: {calls}")
    calls = run_script(scripts["postrm"], ["purge"], fakes, log)
    check(calls == reload + ["deb-systemd-helper purge sample.socket", "deb-systemd-helper unmask sample.socket"],
          f"postrm purge forgets the socket's state: {calls}")

    # Without the helpers (a system without systemd's Debian tools), every script still succeeds.
    bare = os.path.join(work, "bare")
    os.makedirs(bare)
    for tool in ("sh", "basename", "true"):
        if shutil.which(tool):
            os.symlink(shutil.which(tool), os.path.join(bare, tool))
    for name, argv in (("postinst", ["configure"]), ("prerm", ["remove"]), ("postrm", ["purge"])):
        result = run(["/bin/sh", scripts[name], *argv], env={"PATH": bare})
        check(result.returncode == 0 and result.stderr == "",
              f"{name} {argv[0]} succeeds quietly without the helpers ({result.returncode}, {result.stderr!r})")


def check_lintian(deb):
    # --fail-on error: warnings (no manual page for the tools, say) are reported but do not fail the test.
    result = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", deb])
    print(result.stdout, end="", flush=True)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    check(result.returncode == 0 and not errors, f"lintian reports no error (exit {result.returncode}): {errors}")


def main():
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "fakeroot"):
        if shutil.which(tool) is None:
            print(f"FAILED: {tool} is not installed (scripts/bootstrap.sh installs it)", flush=True)
            sys.exit(1)
    with tempfile.TemporaryDirectory(prefix="ph-deb-") as work:
        must(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", work],
             "cpack -G DEB")
        debs = glob.glob(os.path.join(work, "*.deb"))
        if not check(len(debs) == 1, f"cpack made one .deb, found {debs}"):
            sys.exit(1)
        entries = list_contents(debs[0])
        check_contents(entries)
        check_control(debs[0])
        check_unit_programs(debs[0], entries, work)
        control_dir = os.path.join(work, "control")
        must(["dpkg-deb", "-e", debs[0], control_dir], "dpkg-deb -e")
        check_maintainer_scripts(control_dir, work)
        check_lintian(debs[0])
    checker.finish()


main()
