"""`cmake --install` into a temporary prefix, checked as a consumer meets it: the files in their places (and no
test code among them), the example projects configured with find_package and built against the prefix (the
client example also run against the installed recorder), the decoding example compiled with nothing but
pkg-config's flags, and the package's version and component checks."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

import ph_harness
import ph_units

args = ph_harness.parse_arguments()
BUILD = os.path.abspath(args.build_dir)
SOURCE = os.path.abspath(args.source_dir)
LAYERS = ("platform", "records", "helper_client")
GOLDEN = os.path.join(SOURCE, "tests", "golden")

checker = ph_harness.Checker()
check = checker.check


def run(argv, timeout=600, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)


def must(argv, what, **kwargs):
    return ph_harness.must(argv, what, timeout=600, **kwargs)


def check_layout(prefix):
    def present(relative, executable=False):
        path = os.path.join(prefix, relative)
        if check(os.path.isfile(path), f"{relative} is installed") and executable:
            check(os.access(path, os.X_OK), f"{relative} is executable")

    present("libexec/payload-helper/payload-helper", executable=True)
    present("bin/archive-tool", executable=True)
    present("bin/helper-service-recorder", executable=True)
    check(not os.path.exists(os.path.join(prefix, "bin", "payload-helper")),
          "payload-helper is not in bin (the scheduler starts it, not a user)")
    libdirs = glob.glob(os.path.join(prefix, "lib*", "**", "libpayload-helper-platform.a"), recursive=True)
    check(len(libdirs) == 1, f"one libpayload-helper-platform.a under the prefix, found {libdirs}")
    libdir = os.path.dirname(libdirs[0]) if libdirs else os.path.join(prefix, "lib")
    for layer in LAYERS:
        present(os.path.relpath(os.path.join(libdir, f"libpayload-helper-{layer}.a"), prefix))
        present(os.path.relpath(os.path.join(libdir, "pkgconfig", f"payload-helper-{layer}.pc"), prefix))
    for name in ("PayloadHelperConfig.cmake", "PayloadHelperConfigVersion.cmake", "PayloadHelperTargets.cmake"):
        present(os.path.relpath(os.path.join(libdir, "cmake", "PayloadHelper", name), prefix))
    for header in ("platform/ipc/frame.h", "records/agent_info.h", "helper_client/helper_protocol.h",
                   "helper_client/helper_client.h"):
        present(f"include/payload-helper/{header}")
    present("share/doc/payload-helper/copyright")
    for unit in os.listdir(os.path.join(BUILD, "packaging", "systemd")):
        if unit.endswith((".service", ".socket")):
            present(f"lib/systemd/system/{unit}")
    drop_in = f"lib/systemd/system/{ph_harness.SERVICE_NAME}.service.d/10-reference-service.conf"
    present(drop_in)
    # The units are filled in at install time: what they name lies under the prefix installed into, not the
    # one the build was configured with.
    for unit in (f"{ph_harness.SERVICE_NAME}.service", f"{ph_harness.SERVICE_NAME}.socket", drop_in):
        path = os.path.join(prefix, "lib", "systemd", "system", unit) if "/" not in unit else os.path.join(prefix, unit)
        if os.path.isfile(path):
            with open(path) as f:
                named = ph_units.paths_named(f.read())
            check(named and all(p.startswith(prefix + "/") and os.path.exists(p) for p in named),
                  f"{unit} names only installed files under the prefix, got {named}")
    present("share/doc/payload-helper/changelog.gz")
    installed = [os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs]
    check(not [p for p in installed if "fake_transport" in p or "/tests/" in p or p.startswith("include/payload-helper/app")],
          "no test code and no app headers installed")
    check(not [p for p in installed if os.path.islink(os.path.join(prefix, p))],
          "headers are installed as files, not as links into the build tree")
    return libdir


def check_example(prefix, work):
    """The examples set no C++ standard: the imported targets bring C++20, also to a consumer that asks for
    an older one (the usage requirement wins)."""
    example = os.path.join(SOURCE, "examples", "decode_record")
    with open(os.path.join(example, "CMakeLists.txt")) as f:
        check("CMAKE_CXX_STANDARD" not in f.read(), "the example sets no C++ standard of its own")
    build = os.path.join(work, "example-build")
    must(["cmake", "-S", example, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
          "-DCMAKE_BUILD_TYPE=Release"], "configure the example against the prefix")
    must(["cmake", "--build", build], "build the example")
    older = os.path.join(work, "example-build-cxx17")
    must(["cmake", "-S", example, "-B", older, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
          "-DCMAKE_CXX_STANDARD=17"], "configure the example asking for C++17")
    must(["cmake", "--build", older], "build the example asking for C++17 (the targets raise it to C++20)")
    program = os.path.join(build, "decode-record")
    result = run([program, os.path.join(GOLDEN, "AgentInfo.bplist")])
    check(result.returncode == 0, f"example decodes AgentInfo (exit {result.returncode}, {result.stderr!r})")
    check(result.stdout == "agentVersion: 7.1.0 (4410)\nconnectedServer: mdm.example.com\n",
          f"example prints the record's fields, got {result.stdout!r}")
    # Secure decoding: an archive whose root is another record is refused, not mistaken for an AgentInfo.
    result = run([program, os.path.join(GOLDEN, "DeviceInfo.bplist")])
    check(result.returncode == 1 and result.stdout == "" and "decode-record:" in result.stderr,
          f"example refuses a DeviceInfo root (exit {result.returncode}, {result.stdout!r}, {result.stderr!r})")
    return program


def check_client_example(prefix, work):
    """The client example, built against the prefix, asks the installed recorder (a per-user service in a
    runtime directory of its own) for its support details and prints the typed record's fields."""
    example = os.path.join(SOURCE, "examples", "helper_client")
    build = os.path.join(work, "helper-client-build")
    must(["cmake", "-S", example, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}"],
         "configure the helper-client example")
    must(["cmake", "--build", build], "build the helper-client example")
    client = os.path.join(build, "support-info-client")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    name = "com.example.install-client"
    recorder = subprocess.Popen([os.path.join(prefix, "bin", "helper-service-recorder"), "--user", "--name", name],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        started = recorder.stderr.readline().decode("utf-8", "replace")
        if not check("listening on" in started, f"the installed recorder listens, got {started!r}"):
            return
        result = run([client, "--user", name], env=env)
        check(result.returncode == 0, f"the client example gets a reply (exit {result.returncode}, {result.stderr!r})")
        check(result.stdout == "company: Recorder Support\nphone: +1 555 0100\nemail: support@recorder.invalid\n",
              f"the client example prints the reply's fields, got {result.stdout!r}")
    finally:
        recorder.terminate()
        recorder.wait(10)
    # Nobody serves the name any more: the connection's error reaches the client, which says so and fails.
    result = run([client, "--user", name], env=env, timeout=60)
    check(result.returncode == 1 and result.stdout == "" and "support-info-client:" in result.stderr,
          f"the client example reports a missing service (exit {result.returncode}, {result.stderr!r})")


def check_pkg_config(prefix, libdir, work):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"), PKG_CONFIG_LIBDIR="")
    requires = {}
    for layer in LAYERS:
        result = must(["pkg-config", "--print-requires", f"payload-helper-{layer}"], f"pkg-config {layer}", env=env)
        requires[layer] = result.stdout.split()
    check(requires["platform"] == [], f"platform requires nothing, got {requires['platform']}")
    check(requires["records"] == ["payload-helper-platform", "=", "0.1"],
          f"records requires platform, got {requires['records']}")
    check(requires["helper_client"] == ["payload-helper-records", "=", "0.1"],
          f"helper_client requires records, got {requires['helper_client']}")
    flags = must(["pkg-config", "--cflags", "--libs", "payload-helper-records"], "pkg-config flags", env=env)
    includes = [os.path.realpath(flag[2:]) for flag in flags.stdout.split() if flag.startswith("-I")]
    check(includes == [os.path.realpath(os.path.join(prefix, "include", "payload-helper"))],
          f"the include flag names the prefix the files were installed in, got {flags.stdout!r}")
    program = os.path.join(work, "decode-record-pkg-config")
    check("-std=c++20" in flags.stdout.split(), f"pkg-config's flags carry the C++ standard, got {flags.stdout!r}")
    must(["c++", "-O1", "-o", program, os.path.join(SOURCE, "examples", "decode_record", "main.cpp")]
         + flags.stdout.split(), "compile the example with pkg-config's flags only, no standard of our own")
    result = run([program, os.path.join(GOLDEN, "AgentInfo.bplist")])
    check(result.returncode == 0 and result.stdout.startswith("agentVersion: 7.1.0 (4410)\n"),
          f"the pkg-config build decodes too (exit {result.returncode}, {result.stdout!r})")


def check_find_package_refusals(prefix, work):
    """A version the package is not compatible with, and a layer it does not have, fail the configure step."""
    cases = [("9.0", "records", "version"), ("0.1", "app", "component")]
    for version, component, what in cases:
        project = os.path.join(work, f"refusal-{what}")
        os.makedirs(project)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(refusal LANGUAGES CXX)\n"
                    f"find_package(PayloadHelper {version} REQUIRED COMPONENTS {component})\n")
        result = run(["cmake", "-S", project, "-B", os.path.join(project, "build"), f"-DCMAKE_PREFIX_PATH={prefix}"])
        check(result.returncode != 0 and "PayloadHelper" in result.stderr,
              f"find_package refuses a wrong {what} (exit {result.returncode})")


def main():
    for tool in ("cmake", "pkg-config", "c++", "ninja"):
        if shutil.which(tool) is None:
            print(f"FAILED: {tool} is not installed (scripts/bootstrap.sh installs it)", flush=True)
            sys.exit(1)
    with tempfile.TemporaryDirectory(prefix="ph-install-") as work:
        prefix = os.path.join(work, "prefix")
        must(["cmake", "--install", BUILD, "--prefix", prefix], "cmake --install")
        libdir = check_layout(prefix)
        check_example(prefix, work)
        check_client_example(prefix, work)
        check_pkg_config(prefix, libdir, work)
        check_find_package_refusals(prefix, work)
        helper_example = os.path.join(SOURCE, "examples", "helper_service")
        if os.path.isfile(os.path.join(helper_example, "CMakeLists.txt")):
            build = os.path.join(work, "helper-service-build")
            must(["cmake", "-S", helper_example, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}"],
                 "configure the helper-service example")
            must(["cmake", "--build", build], "build the helper-service example")
            check(os.access(os.path.join(build, "task-printer-service"), os.X_OK), "the helper-service example is built")
    checker.finish()


main()
