"""The Debian packages as debhelper builds them (scripts/build-packages.sh, run by the debian_packages
fixture): each package's files in their places with their modes; every file the build installs in exactly one
package; the control fields; every path a packaged unit or a program's --help names, present in the packages;
hardened, stripped programs whose debug information is in the -dbgsym packages; static libraries without debug
information; the runtime's maintainer scripts disabling, restoring and purging scheduled tasks (in a private
mount namespace); and lintian's verdict (no error, no warning)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import ph_debian
import ph_harness
import ph_units

parser = argparse.ArgumentParser()
parser.add_argument("--inside-namespace", help=argparse.SUPPRESS)
args = ph_harness.parse_arguments(parser)
BUILD = os.path.abspath(args.build_dir)
SOURCE = os.path.abspath(args.source_dir)
LAYERS = ("platform", "records", "helper_client")
NAME = ph_harness.SERVICE_NAME

checker = ph_harness.Checker()
check = checker.check


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=900, **kwargs)


def must(argv, what, **kwargs):
    return ph_harness.must(argv, what, timeout=900, **kwargs)


def multiarch():
    return must(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], "dpkg-architecture").stdout.strip()


def list_contents(deb):
    """{path: (mode text, owner)} of every file and link (folders left out), paths without the leading '.'."""
    entries = {}
    for line in must(["dpkg-deb", "-c", deb], "dpkg-deb -c").stdout.splitlines():
        fields = line.split(None, 5)
        if fields[0].startswith("d"):
            continue
        path = fields[5].split(" -> ")[0]
        entries[path[1:] if path.startswith(".") else path] = (fields[0], fields[1])
    return entries


def check_layout(contents):
    lib = f"/usr/lib/{multiarch()}"
    expected = {
        "payload-helper": {
            "/usr/libexec/payload-helper/payload-helper": "-rwxr-xr-x",
            "/usr/bin/payload-task": "-rwxr-xr-x",
            f"/lib/systemd/system/{NAME}.socket": "-rw-r--r--",
            f"/lib/systemd/system/{NAME}.service": "-rw-r--r--",
            "/usr/share/doc/payload-helper/copyright": "-rw-r--r--",
            "/usr/share/doc/payload-helper/changelog.gz": "-rw-r--r--",
            "/usr/share/doc/payload-helper/design/systemd.md": "-rw-r--r--",
            "/usr/share/lintian/overrides/payload-helper": "-rw-r--r--",
        },
        "payload-helper-tools": {
            "/usr/bin/archive-tool": "-rwxr-xr-x",
            "/usr/bin/helper-call": "-rwxr-xr-x",
        },
        "payload-helper-reference-service": {
            "/usr/bin/helper-service-recorder": "-rwxr-xr-x",
            f"/lib/systemd/system/{NAME}.service.d/10-reference-service.conf": "-rw-r--r--",
        },
        "payload-helper-dev": {
            **{f"{lib}/libpayload-helper-{layer}.a": "-rw-r--r--" for layer in LAYERS},
            **{f"{lib}/pkgconfig/payload-helper-{layer}.pc": "-rw-r--r--" for layer in LAYERS},
            **{f"{lib}/cmake/PayloadHelper/{name}": "-rw-r--r--"
               for name in ("PayloadHelperConfig.cmake", "PayloadHelperConfigVersion.cmake",
                            "PayloadHelperTargets.cmake")},
            "/usr/include/payload-helper/platform/ipc/frame.h": "-rw-r--r--",
            "/usr/include/payload-helper/records/agent_info.h": "-rw-r--r--",
            "/usr/include/payload-helper/helper_client/helper_protocol.h": "-rw-r--r--",
        },
    }
    for package, files in expected.items():
        for path, mode in files.items():
            got = contents[package].get(path)
            check(got is not None and got[0] == mode, f"{package} has {path} with mode {mode}, got {got}")
    # The packages that run nothing for an agent carry no unit or program of another's.
    check(not [p for p in contents["payload-helper"] if "helper-service-recorder" in p or p.endswith(".conf")],
          "the runtime package carries neither the reference service nor its drop-in")
    check(not [p for p in contents["payload-helper-dev"] if not p.startswith(("/usr/include/", lib + "/",
                                                                                 "/usr/share/doc/"))],
          f"the development package holds headers and {lib} only")
    for package, entries in contents.items():
        check(all(owner == "root/root" for _, owner in entries.values()), f"every entry of {package} is root's")
        check(not [p for p in entries if "fake_transport" in p or "/tests/" in p or "/usr/local" in p
                   or p.startswith("/usr/lib/systemd") or p.startswith("/usr/lib/lib")],
              f"{package}: no test code, no /usr/local, units in /lib/systemd/system, libraries in {lib}")
    owners = {}
    for package, entries in contents.items():
        for path in entries:
            owners.setdefault(path, []).append(package)
    shared = {p: o for p, o in owners.items() if len(o) > 1}
    check(not shared, f"no file is in two packages: {shared}")


def check_components_complete(contents, work):
    """Every file the package build's `cmake --install` puts in place is in the package of its component, so
    a file installed without a component (or with an unknown one) cannot go missing from the packages."""
    build = ph_debian.package_build_dir(BUILD)
    if not check(build is not None, "the package build's CMake folder is there"):
        return
    stage = os.path.join(work, "everything")
    must(["cmake", "--install", build], "cmake --install of the package build", env=dict(os.environ, DESTDIR=stage))
    installed = {"/" + os.path.relpath(os.path.join(d, f), stage) for d, _, fs in os.walk(stage) for f in fs}
    packaged = set().union(*(contents[p] for p in ph_debian.PACKAGES))
    # debhelper installs each package's copyright and changelog itself, and compresses manual pages.
    missing = sorted(p for p in installed - packaged
                     if not p.startswith("/usr/share/doc/payload-helper/c") and p + ".gz" not in packaged)
    check(not missing, f"every installed file is packaged; missing: {missing}")


def check_control(debs):
    def fields(deb):
        out = {}
        for line in must(["dpkg-deb", "-f", deb], "dpkg-deb -f").stdout.splitlines():
            if ":" in line and not line.startswith(" "):
                key, value = line.split(":", 1)
                out[key] = value.strip()
        return out

    def depends(deb):
        return {d.strip().split()[0]: d.strip() for d in fields(deb).get("Depends", "").split(",") if d.strip()}

    for package in ph_debian.PACKAGES:
        got = fields(debs[package])
        check(got.get("Package") == package and got.get("Version") == "0.1",
              f"{package}: Package and Version fields, got {got.get('Package')} {got.get('Version')}")
    for package in ("payload-helper", "payload-helper-tools", "payload-helper-reference-service"):
        for library in ("libc6", "libstdc++6"):
            check(library in depends(debs[package]), f"{package} depends on {library} (dpkg-shlibdeps)")
        check(f"{package}-dbgsym" in debs, f"{package} has a -dbgsym package")
    check(depends(debs["payload-helper-reference-service"]).get("payload-helper") == "payload-helper (= 0.1)",
          "the reference service depends on the runtime of its own version")


# Places a program may name that no package ships: the system's and the running system's.
SYSTEM_PLACES = ("/etc/systemd/system", "/run/", "/var/lib/payload-task", "/var/spool/xpc", "/proc/", "/dev/")


def check_packaged_paths(root):
    """Every path in the packaged units and drop-ins, and every default path a packaged program's --help
    prints, exists in the packages (a default fixed for another prefix would name a file that is not there)."""
    units = []
    for folder, _, files in os.walk(os.path.join(root, "lib", "systemd", "system")):
        units += [os.path.join(folder, f) for f in files]
    check(len(units) >= 3, f"the packages carry the units and the drop-in, found {units}")
    for unit in units:
        with open(unit) as f:
            named = ph_units.paths_named(f.read())
        name = os.path.relpath(unit, root)
        check(any(p.startswith("/usr/share/doc/") for p in named), f"{name} has a Documentation= the packages hold")
        for path in named:
            check(os.path.exists(root + path), f"{name} names {path}, which the packages install")
    programs = [os.path.join(root, "usr", "bin", p) for p in os.listdir(os.path.join(root, "usr", "bin"))]
    for program in programs:
        result = run([program, "--help"])
        check(result.returncode == 0, f"{os.path.basename(program)} --help exits 0, got {result.returncode}")
        for path in re.findall(r"(?<![\w.])(/[\w./+-]+\w)", result.stdout + result.stderr):
            # A program that finds its files from where it runs names them under the unpacked tree.
            if path.startswith(root + "/"):
                path = path[len(root):]
            if path.startswith(SYSTEM_PLACES):
                continue
            check(os.path.exists(root + path),
                  f"{os.path.basename(program)} --help names {path}, which the packages install")


def elf_programs(root):
    found = []
    for folder in ("usr/bin", "usr/libexec"):
        for d, _, fs in os.walk(os.path.join(root, folder)):
            for f in fs:
                path = os.path.join(d, f)
                with open(path, "rb") as handle:
                    if handle.read(4) == b"\x7fELF":
                        found.append(path)
    return found


def check_binaries(root, dbg_root):
    """Programs hardened (relocations read-only, bound now; position-independent unless static), without
    debug information, and their debug information found by build ID in the -dbgsym packages; the static
    libraries without debug information."""
    programs = elf_programs(root)
    check(len(programs) >= 5, f"the packages carry the programs, found {programs}")
    for program in programs:
        name = os.path.relpath(program, root)
        sections = must(["readelf", "-SW", program], "readelf -S").stdout
        check(".debug_info" not in sections, f"{name} carries no debug information")
        segments = must(["readelf", "-lW", program], "readelf -l").stdout
        check("GNU_RELRO" in segments, f"{name} has a read-only relocation segment")
        dynamic = must(["readelf", "-dW", program], "readelf -d").stdout
        if "INTERP" in segments:
            check("BIND_NOW" in dynamic or re.search(r"FLAGS_1.*\bNOW\b", dynamic) is not None,
                  f"{name} is bound at load (-z now)")
            check("Type:                              DYN" in must(["readelf", "-hW", program], "readelf -h").stdout,
                  f"{name} is position-independent")
        notes = must(["readelf", "-nW", program], "readelf -n").stdout
        build_id = re.search(r"Build ID: ([0-9a-f]+)", notes)
        if check(build_id is not None, f"{name} has a build ID"):
            debug = os.path.join(dbg_root, "usr", "lib", "debug", ".build-id", build_id.group(1)[:2],
                                 build_id.group(1)[2:] + ".debug")
            check(os.path.isfile(debug), f"{name}'s debug information is in a -dbgsym package")
    for archive in sorted(p for p in (os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "usr", "lib"))
                                      for f in fs) if p.endswith(".a")):
        headers = must(["objdump", "-h", archive], "objdump -h").stdout
        check(".debug_info" not in headers, f"{os.path.relpath(archive, root)} carries no debug information")


TASK_FIXTURE = {
    # name: (marker line, section it is in, enabled)
    "nightly": ("X-Payload-Task=nightly", "Unit", True),
    "spare": ("X-Payload-Task=spare", "Unit", False),
    "foreign": (None, "Unit", True),
    "in-timer-section": ("X-Payload-Task=in-timer-section", "Timer", True),
    "other-name": ("X-Payload-Task=nightly", "Unit", True),
}
UNITS = "/etc/systemd/system"


def write_task_fixture():
    for name, (marker, section, enabled) in TASK_FIXTURE.items():
        for kind in ("service", "timer"):
            body = {"service": "[Service]\nType=oneshot\nExecStart=/bin/true\n",
                    "timer": "[Timer]\nOnCalendar=daily\n\n[Install]\nWantedBy=timers.target\n"}[kind]
            unit = f"[Unit]\nDescription=task {name}\n"
            if marker and section == "Unit":
                unit += marker + "\n"
            text = unit + "\n" + body
            if marker and section != "Unit":
                text += marker + "\n"
            with open(f"{UNITS}/payload-task-{name}.{kind}", "w") as f:
                f.write(text)
        if enabled:
            os.makedirs(f"{UNITS}/timers.target.wants", exist_ok=True)
            os.symlink(f"{UNITS}/payload-task-{name}.timer", f"{UNITS}/timers.target.wants/payload-task-{name}.timer")
        os.makedirs(f"{UNITS}/payload-task-{name}.service.d", exist_ok=True)
        with open(f"{UNITS}/payload-task-{name}.service.d/local.conf", "w") as f:
            f.write("[Service]\nNice=5\n")
        os.makedirs("/var/lib/systemd/timers", exist_ok=True)
        open(f"/var/lib/systemd/timers/stamp-payload-task-{name}.timer", "w").close()
    os.makedirs("/var/lib/payload-task", mode=0o700)
    with open("/var/lib/payload-task/nightly", "w") as f:
        f.write("echo secret\n")


def state():
    """What of the fixture is there: files and links under the unit folder and the state folders."""
    found = set()
    for top in (UNITS, "/var/lib/systemd/timers", "/var/lib/payload-task", "/var/lib/payload-helper"):
        for d, dirs, fs in os.walk(top):
            found |= {os.path.join(d, f) for f in fs + [x for x in dirs if os.path.islink(os.path.join(d, x))]}
    return found


def inside_task_scripts(work):
    """Runs in a private mount namespace with fresh, empty unit and state folders, the packaged units in place
    of the machine's, and no /run/systemd (so no manager is asked anything): the runtime's prerm, postinst and
    postrm against a fixture of tasks."""
    control = os.path.join(work, "control")
    for folder in (UNITS, "/var/lib", "/run", "/lib/systemd/system"):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", folder], check=True)
    packaged = os.path.join(work, "root", "lib", "systemd", "system")
    for unit in os.listdir(packaged):
        if os.path.isfile(os.path.join(packaged, unit)):
            shutil.copy(os.path.join(packaged, unit), "/lib/systemd/system")
    write_task_fixture()
    before = state()
    ours = {f"payload-task-{n}" for n in ("nightly", "spare")}
    enabled_link = f"{UNITS}/timers.target.wants/payload-task-nightly.timer"

    def script(name, *argv):
        # As dpkg runs them (systemd's Debian helpers refuse to run otherwise).
        env = dict(os.environ, DPKG_MAINTSCRIPT_PACKAGE="payload-helper", DPKG_MAINTSCRIPT_NAME=name)
        result = run(["sh", os.path.join(control, name), *argv], env=env)
        check(result.returncode == 0 and result.stderr == "",
              f"{name} {' '.join(argv)} succeeds quietly ({result.returncode}, {result.stderr!r})")

    script("prerm", "remove")
    after_remove = state()
    check(before - after_remove == {enabled_link},
          f"removal disables exactly the enabled task it wrote; gone: {sorted(before - after_remove)}")
    check(os.path.exists(enabled_link) is False and os.path.isfile(f"{UNITS}/payload-task-nightly.timer"),
          "removal keeps the task's units for a later installation or purge")
    script("postinst", "configure", "0.1")
    check(os.path.islink(enabled_link) and os.readlink(enabled_link) == f"{UNITS}/payload-task-nightly.timer",
          "installing again restores the link removal took away")
    check(state() == before, f"installing again leaves things as they were: {sorted(state() ^ before)}")
    script("prerm", "remove")
    script("postrm", "remove")
    script("postrm", "purge")
    after_purge = state()
    gone = {p for p in before - after_purge}
    check(all(any(o in p for o in ours) or p.startswith("/var/lib/payload-task") for p in gone),
          f"purge removes only what belongs to tasks it wrote; gone: {sorted(gone)}")
    left = sorted(p for p in after_purge if any(o + "." in p for o in ours) or p.startswith("/var/lib/payload-"))
    check(not left, f"purge leaves no unit, link, drop-in, stamp or script of its tasks: {left}")
    for name in ("foreign", "in-timer-section", "other-name"):
        check(os.path.islink(f"{UNITS}/timers.target.wants/payload-task-{name}.timer") and
              os.path.isfile(f"{UNITS}/payload-task-{name}.service"),
              f"a unit payload-task did not write ({name}) is left as it was")


def check_task_scripts(deb, work):
    if os.geteuid() != 0:
        check(False, "the maintainer-script test needs root (a private mount namespace)")
        return
    control = os.path.join(work, "control")
    must(["dpkg-deb", "-e", deb, control], "dpkg-deb -e")
    for name in ("postinst", "prerm", "postrm"):
        check(os.stat(os.path.join(control, name)).st_mode & 0o777 == 0o755, f"{name} has mode 0755")
    result = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, __file__,
                             "--build-dir", BUILD, "--source-dir", SOURCE, "--shared-dir", args.shared_dir,
                             "--inside-namespace", work], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=120)
    print(result.stdout, end="", flush=True)
    check(result.returncode == 0, f"the runtime's maintainer scripts handle tasks (exit {result.returncode})")


def check_lintian(debs):
    result = run(["lintian", "--no-tag-display-limit", *sorted(debs.values())])
    print(result.stdout, end="", flush=True)
    findings = [line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))]
    # The manual pages are built from docs/man; a tree without them may only lack pages.
    if not os.path.isdir(os.path.join(SOURCE, "docs", "man")):
        findings = [line for line in findings if " no-manual-page " not in line]
    check(result.returncode == 0 and not findings, f"lintian reports no error and no warning: {findings}")


def main():
    if args.inside_namespace:
        inside_task_scripts(args.inside_namespace)
        checker.finish()
    for tool in ("dpkg-deb", "lintian", "readelf", "objdump", "unshare"):
        if shutil.which(tool) is None:
            print(f"FAILED: {tool} is not installed (scripts/bootstrap.sh installs it)", flush=True)
            sys.exit(1)
    debs = ph_debian.debs(BUILD)
    contents = {package: list_contents(debs[package]) for package in ph_debian.PACKAGES}
    with tempfile.TemporaryDirectory(prefix="ph-deb-") as work:
        check_layout(contents)
        check_components_complete(contents, work)
        check_control(debs)
        root, dbg_root = os.path.join(work, "root"), os.path.join(work, "dbgsym")
        for package, deb in debs.items():
            must(["dpkg-deb", "-x", deb, dbg_root if package.endswith("-dbgsym") else root], "dpkg-deb -x")
        check_packaged_paths(root)
        check_binaries(root, dbg_root)
        check_task_scripts(debs["payload-helper"], work)
        check_lintian(debs)
    checker.finish()


main()
