"""Hostile keyed archives of up to 1 MiB, made here with Python's plistlib (which writes a repeated text or
string once and refers to it from every place): the real archive-tool decode and dump and the real
helper-service-recorder receiving them over its socket must each decode or refuse them with a peak resident set
of at most 64 MiB, and the service must go on serving. Archives whose JSON form is many times their size (a
text shared in place, deep nesting) must be shown without the text ever being held: archive-tool within the
same 64 MiB, the recorder's peak growing by at most 16 bytes per byte it received, for one request and for
sixteen at once."""

import json
import os
import plistlib
import resource
import subprocess
import sys
import tempfile
import threading

import ph_harness as h
import ph_wire as wire

paths = h.setup()
checker = h.Checker()
UID = plistlib.UID
MIB = 1 << 20
PEAK_LIMIT = 64 * MIB
ARCHIVE_TOOL = os.path.join(paths.build_dir, "tools", "archive_tool", "archive-tool")


def aliases(count, text_length):
    """An NSArray whose entries are distinct UIDs, all naming one long text object."""
    return wire.keyed_archive([
        {"NS.objects": [UID(3 + i) for i in range(count)], "$class": UID(2)},
        {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
    ] + ["x" * text_length] * count)


def repeated_category(count, text_length):
    """A ContentFileInfo (with the two names it cannot do without) whose categories list one UID `count`
    times."""
    return wire.keyed_archive([
        {"friendlyFileName": UID(6), "physicalFullFileName": UID(7), "categories": UID(3), "$class": UID(2)},
        {"$classname": "ContentFileInfo", "$classes": ["ContentFileInfo", "NSObject"]},
        {"NS.objects": [UID(5)] * count, "$class": UID(4)},
        {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
        "c" * text_length,
        "report.pdf",
        "/files/report.pdf",
    ])


def utf16_classes(count):
    """A root of an unknown class whose $classes repeat one long UTF-16 text."""
    name = "\u00e9" * 4000
    return wire.keyed_archive([
        {"$class": UID(2)},
        {"$classname": name, "$classes": [name] * count},
    ])


def shared_in_place(keys, text_length):
    """A root of its own class whose `keys` values are all one text, stored once: its JSON form writes the text
    at every key, some 75 times the archive's size."""
    root = {f"k{i:06d}": "s" * text_length for i in range(keys)}
    root["$class"] = UID(2)
    return wire.keyed_archive([root, {"$classname": "Shared", "$classes": ["Shared", "NSObject"]}])


def deep_numbers(depth, count):
    """An NSArray nested `depth` deep whose innermost array holds `count` small numbers: each shown at the
    depth where indentation is widest."""
    arrays = [{"NS.objects": [UID(level + 2)], "$class": UID(depth + 1)} for level in range(depth - 1)]
    arrays.append({"NS.objects": [UID(depth + 2 + i) for i in range(count)], "$class": UID(depth + 1)})
    return wire.keyed_archive(arrays + [{"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}] +
                              [i % 100 for i in range(count)])


HOSTILE = {
    "6,000 aliases of a 120,000-character text": aliases(6000, 120000),
    "30,000 aliases of a 120,000-character text": aliases(30000, 120000),
    "60,000 aliases of a 120,000-character text": aliases(60000, 120000),
    "categories naming one 20,000-character text 60,000 times": repeated_category(60000, 20000),
    "categories naming one 200,000-character text 250,000 times": repeated_category(250000, 200000),
    "a UTF-16 class name listed 200,000 times": utf16_classes(200000),
    "a 1,150-character text shared in place by 62,000 keys": shared_in_place(62000, 1150),
}
# Taken by the service as a plain NSArray, so it is decoded, printed and measured against what it received.
LARGE_REQUEST = deep_numbers(60, 65500)
GROWTH_PER_BYTE = 16
for name, archive in list(HOSTILE.items()) + [("the large request", LARGE_REQUEST)]:
    assert len(archive) <= MIB, f"{name}: {len(archive)} bytes"

# Run by a fresh interpreter, so that RUSAGE_CHILDREN holds the one program measured. posix_spawn starts it
# without a copy of the interpreter's own memory (glibc spawns with a shared address space), which would
# otherwise count as the child's peak.
MEASURE = (
    "import os, resource, sys\n"
    "quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),\n"
    "         (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]\n"
    "pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ, file_actions=quiet)\n"
    "_, status = os.waitpid(pid, 0)\n"
    "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024\n"
    "print(os.waitstatus_to_exitcode(status), peak)\n"
)


def peak_of(argv):
    """(exit status, negative for a signal; peak resident set in bytes) of one fresh run of argv."""
    out = subprocess.run([sys.executable, "-c", MEASURE] + argv, capture_output=True, text=True, timeout=120)
    status, peak = out.stdout.split()
    return int(status), int(peak)


def vm_hwm(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM")


with tempfile.TemporaryDirectory() as folder:
    for name, archive in HOSTILE.items():
        path = os.path.join(folder, "hostile.bplist")
        with open(path, "wb") as out:
            out.write(archive)
        for command in ("decode", "dump"):
            status, peak = peak_of([ARCHIVE_TOOL, command, path])
            print(f"archive-tool {command}: {name} ({len(archive)} bytes): exit {status}, "
                  f"peak {peak / MIB:.1f} MiB", flush=True)
            # Decoded (0), refused (1) or no object (2), never killed by a signal or for running out of memory.
            checker.check(status in (0, 1, 2), f"archive-tool {command}: {name}: exit status {status}")
            checker.check(peak <= PEAK_LIMIT, f"archive-tool {command}: {name}: peak {peak / MIB:.1f} MiB")

with h.Recorder(paths) as recorder:
    for name, archive in HOSTILE.items():
        client = wire.connect(h.socket_path())
        client.settimeout(30)
        client.sendall(wire.frame(wire.ONE_WAY, 1, wire.payload("sendTaskSchedularTask:", [archive])))
        # The service prints the request it decoded, or drops one it refuses; either way a harmless request
        # after it must come through.
        client.sendall(wire.frame(wire.ONE_WAY, 2, wire.payload("markAllMessageAsRead", [])))
        seen = []
        try:
            while True:
                line = recorder.read_invocation(timeout=60)
                seen.append(line["selector"])
                if line["selector"] == "markAllMessageAsRead":
                    break
        except (TimeoutError, EOFError) as error:
            checker.check(False, f"recorder: {name}: {error} (saw {seen})")
        client.close()
        alive = recorder.proc.poll() is None
        checker.check(alive, f"recorder: {name}: the service ended ({recorder.proc.returncode})")
        if not alive:
            break
        peak = vm_hwm(recorder.proc.pid)
        print(f"helper-service-recorder: {name}: peak so far {peak / MIB:.1f} MiB", flush=True)
        checker.check(peak <= PEAK_LIMIT, f"recorder: {name}: peak {peak / MIB:.1f} MiB")


def send_large(count):
    """`count` clients at once each send LARGE_REQUEST; True when the recorder printed every one."""
    frame = wire.frame(wire.ONE_WAY, 1, wire.payload("sendTaskSchedularTask:", [LARGE_REQUEST]))
    clients = [wire.connect(h.socket_path()) for _ in range(count)]
    senders = [threading.Thread(target=client.sendall, args=(frame,)) for client in clients]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    printed = 0
    try:
        for _ in range(count):
            line = recorder.read_invocation(timeout=120)
            printed += line["selector"] == "sendTaskSchedularTask:" and "unreadable" not in json.dumps(line)
    except (TimeoutError, EOFError) as error:
        checker.check(False, f"recorder: the large request: {error}")
    for client in clients:
        client.close()
    return printed == count


with h.Recorder(paths) as recorder:
    start = vm_hwm(recorder.proc.pid)
    for count in (1, 16):
        printed = send_large(count)
        checker.check(printed, f"recorder: {count} x the large request: each printed whole")
        growth = vm_hwm(recorder.proc.pid) - start
        received = count * len(LARGE_REQUEST)
        print(f"helper-service-recorder: {count} x a {len(LARGE_REQUEST)}-byte request at once: peak grew "
              f"{growth / MIB:.1f} MiB", flush=True)
        checker.check(growth <= GROWTH_PER_BYTE * received,
                      f"recorder: {count} x the large request: peak grew {growth / MIB:.1f} MiB, more than "
                      f"{GROWTH_PER_BYTE} bytes per byte received")

checker.finish()
