"""archive-tool run as a program: dump, build and decode checked against Python's plistlib as an independent
reader, against the Apple-made fixtures, against the records' golden archives, and fed hostile input."""

import argparse
import json
import math
import os
import plistlib
import struct
import subprocess
import sys
import tempfile

SKIP = 77
sys.setrecursionlimit(20000)  # the nesting tests below go a few thousand levels deep


class Checker:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"  FAIL: {message}", flush=True)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


parser = argparse.ArgumentParser()
parser.add_argument("--build-dir", required=True)
parser.add_argument("--source-dir", required=True)
parser.add_argument("--shared-dir", required=True)
args = parser.parse_args()
TOOL = os.path.join(os.path.abspath(args.build_dir), "tools", "archive_tool", "archive-tool")
FIXTURES = os.path.join(os.path.abspath(args.shared_dir), "fixtures", "apple")
GOLDEN = os.path.join(os.path.abspath(args.source_dir), "tests", "golden")
if not os.access(TOOL, os.X_OK):
    print(f"FAILED: {TOOL} is not built", flush=True)
    sys.exit(1)

checker = Checker()
workdir = tempfile.mkdtemp(prefix="archive-tool-test-")


class Run:
    def __init__(self, completed):
        self.code = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr.decode("utf-8", "replace")


def tool(*argv, stdin=None, timeout=120):
    completed = subprocess.run([TOOL] + list(argv), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=timeout)
    return Run(completed)


def write(name, data):
    path = os.path.join(workdir, name)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    return path


def build(document):
    """The archive the tool builds from a JSON document (given as a Python value); fails the test on error."""
    run = tool("build", "-", stdin=json.dumps(document).encode("utf-8"))
    if not checker.check(run.code == 0, f"build of {json.dumps(document)[:200]} failed: {run.err.strip()}"):
        return None
    return run.out


def dump(data, *options):
    run = tool("dump", *options, "-", stdin=data)
    if not checker.check(run.code == 0, f"dump failed: {run.err.strip()}"):
        return None
    return run.out.decode("utf-8")


def is_error_line(run, name, code):
    """The failure shape every command shares: exit 1, nothing on stdout, one line naming the file."""
    lines = run.err.splitlines()
    return (run.code == 1 and run.out == b"" and len(lines) == 1 and lines[0].startswith(f"archive-tool: {name}: ")
            and code in lines[0] and "Traceback" not in run.err)


def obj(cls, keys, classes=None, **extra):
    form = {"class": cls, "classes": classes if classes is not None else [cls, "NSObject"]}
    form.update(extra)
    form["keys"] = keys
    return form


# ---- An independent reading of a keyed archive, with plistlib: every value reachable from $top, each
# $objects entry numbered where it is first met (so that sharing and cycles show), classes by name. ----

def scalar(v):
    if isinstance(v, float):
        return ["float", struct.pack(">d", v).hex()]
    return [type(v).__name__, v.hex() if isinstance(v, bytes) else v]


def canonical(data):
    top = plistlib.loads(data)
    assert top["$archiver"] == "NSKeyedArchiver" and top["$version"] == 100000
    objects = top["$objects"]
    assert objects[0] == "$null"
    numbering = {}

    def value(v):
        if isinstance(v, plistlib.UID):
            return ref(v.data)
        if isinstance(v, list):
            return ["array", [value(x) for x in v]]
        if isinstance(v, dict):
            return ["dict", [[k, value(x)] for k, x in v.items()]]
        return ["plain", scalar(v)]

    def ref(uid):
        entry = objects[uid]
        if entry == "$null":
            return None
        if uid in numbering:
            return ["ref", numbering[uid]]
        number = numbering[uid] = len(numbering) + 1
        if isinstance(entry, dict) and "$class" in entry:
            cls = objects[entry["$class"].data]
            body = [[k, value(x)] for k, x in entry.items() if k != "$class"]
            return ["object", number, cls["$classname"], cls.get("$classes"), body]
        if isinstance(entry, (dict, list, plistlib.UID)):
            return ["entry", number, value(entry)]
        return ["inline", number, scalar(entry)]

    return [[k, value(v)] for k, v in top["$top"].items()]


# ---- Every Apple-made archive: dump, build, dump again gives the same JSON, and the rebuilt archive holds
# what the original holds, read independently. ----
print("case: Apple-made archives round trip", flush=True)
if not os.path.isdir(FIXTURES):
    print(f"  skipped: no fixtures at {FIXTURES}", flush=True)
else:
    for name in sorted(os.listdir(FIXTURES)):
        if name == "MANIFEST.md":
            continue
        path = os.path.join(FIXTURES, name)
        first = tool("dump", path)
        if not checker.check(first.code == 0, f"{name}: dump failed: {first.err.strip()}"):
            continue
        rebuilt = tool("build", "-", stdin=first.out)
        if not checker.check(rebuilt.code == 0, f"{name}: build failed: {rebuilt.err.strip()}"):
            continue
        second = tool("dump", "-", stdin=rebuilt.out)
        checker.check(second.code == 0 and second.out == first.out, f"{name}: dump of the rebuilt archive differs")
        with open(path, "rb") as f:
            original = f.read()
        checker.equal(canonical(rebuilt.out), canonical(original), f"{name}: rebuilt archive read by plistlib")
        if name.startswith("dpaulus-onevalue"):
            checker.check(tool("dump", "-", stdin=original).out == first.out, f"{name}: dump of standard input")

    # A class nobody registers, shown generically with its keys, plain values marked as such.
    run = tool("dump", os.path.join(FIXTURES, "bpylist2-simple_archive.plist"))
    checker.equal(json.loads(run.out), {"top": {"root": {
        "class": "crap.Foo", "classes": ["crap.Foo", "NSCoder", "NSObject"],
        "keys": {"title": "yo", "count": {"plain": 42}, "active": {"plain": True}}}}}, "simple_archive dump")
    # The hand-made cycle dumps (its object refers to itself) although no decoder accepts it.
    run = tool("dump", os.path.join(FIXTURES, "bpylist2-circular_archive.plist"))
    root = json.loads(run.out)["top"]["root"]
    checker.equal((root.get("id"), root["keys"].get("recursive")), (1, {"ref": 1}), "circular_archive self reference")
    # Two 16-byte integers survive (values 0..3 in this file; plistlib cannot tell them from short ones).
    with open(os.path.join(FIXTURES, "libnska-nsarray_gpucounters.bplist"), "rb") as f:
        gpu = f.read()
    text = dump(gpu)
    rebuilt = build(json.loads(text)) if text else None
    if rebuilt:
        checker.check('"wide": true' in text, "gpucounters: wide integers shown")
        checker.check(b"\x14" + bytes(15) in rebuilt, "gpucounters: rebuilt archive keeps 16-byte integers")

# ---- Value kinds: JSON to archive bytes, read by plistlib, and back to the same JSON. ----
print("case: value kinds", flush=True)
KINDS = [
    # (JSON value, what plistlib reads, bytes the archive must contain)
    (-9223372036854775808, -9223372036854775808, b"\x13\x80" + bytes(7)),
    (9223372036854775807, 9223372036854775807, b"\x13\x7f" + b"\xff" * 7),
    ({"uint": 18446744073709551615}, 18446744073709551615, b"\x14" + bytes(8) + b"\xff" * 8),
    ({"int": 3, "wide": True}, 3, b"\x14" + bytes(15) + b"\x03"),
    ({"int": -1, "wide": True}, -1, b"\x14" + b"\xff" * 16),
    ({"float32": 0.1}, struct.unpack(">f", struct.pack(">f", 0.1))[0], b"\x22" + struct.pack(">f", 0.1)),
    ({"float32": 3.4028235e+38}, 3.4028234663852886e+38, b"\x22\x7f\x7f\xff\xff"),
    ({"float32": "-inf"}, -math.inf, b"\x22\xff\x80\x00\x00"),
    ({"double": 0.1}, 0.1, b"\x23" + struct.pack(">d", 0.1)),
    ({"double": 1.0}, 1.0, b"\x23" + struct.pack(">d", 1.0)),
    ({"double": -0.0}, -0.0, b"\x23" + struct.pack(">d", -0.0)),
    ({"double": 5e-324}, 5e-324, b"\x23" + struct.pack(">d", 5e-324)),
    ({"double": 1.7976931348623157e+308}, 1.7976931348623157e+308, b"\x23\x7f\xef" + b"\xff" * 6),
    ({"double": "nan"}, None, b"\x23\x7f\xf8" + bytes(6)),
    ({"double": "nan(0x7ff0000000000001)"}, None, b"\x23\x7f\xf0" + bytes(5) + b"\x01"),
    ({"date": -31536000.5}, None, b"\x33" + struct.pack(">d", -31536000.5)),
    ({"data": ""}, b"", b"\x40"),
    ({"data": "AAEC/w=="}, b"\x00\x01\x02\xff", b"\x44\x00\x01\x02\xff"),
    ("", "", b"\x50"),
    ("\U0001F600 \u00e9", "\U0001F600 \u00e9", b"\x64\xd8\x3d\xde\x00\x00\x20\x00\xe9"),
    ("a\u0000b", "a\u0000b", b"\x53a\x00b"),
    (True, True, b"\x09"),
    (False, False, b"\x08"),
]
# All kinds in one archive, each under two keys of $top: as an object (a UID to it) and as a plain value.
document = {"top": {}}
for i, (value, _, _) in enumerate(KINDS):
    document["top"][f"r{i}"] = value
    document["top"][f"p{i}"] = {"plain": value}
data = build(document)
if data:
    read = plistlib.loads(data)
    checker.equal(json.loads(dump(data) or "null"), document, "every kind dumped again")
    for i, (value, expected, marker) in enumerate(KINDS):
        what = json.dumps(value)
        checker.check(marker in data, f"{what}: archive lacks bytes {marker.hex()}")
        reference = read["$top"][f"r{i}"]
        if not checker.check(isinstance(reference, plistlib.UID), f"{what}: an object write is a UID"):
            continue
        if expected is not None:
            checker.equal(scalar(read["$objects"][reference.data]), scalar(expected), f"{what} object by plistlib")
            checker.equal(scalar(read["$top"][f"p{i}"]), scalar(expected), f"{what} plain value by plistlib")

# A 32-bit float comes back as the shortest decimal that names it, and every float of a sweep survives.
floats = [struct.unpack(">f", struct.pack(">I", bits))[0]
          for bits in list(range(1, 1 << 32, 0x01000193)) + [0x00000001, 0x007FFFFF, 0x3F7FFFFF, 0x4B800001]]
document = {"top": {f"f{i}": {"float32": f} for i, f in enumerate(floats) if math.isfinite(f)}}
data = build(document)
if data:
    again = json.loads(dump(data))
    read = plistlib.loads(data)
    objects = read["$objects"]
    checker.check(all(objects[read["$top"][k].data] == v["float32"] for k, v in document["top"].items()),
                  "float sweep: values stored exactly")
    checker.check(all(isinstance(again["top"][k]["float32"], float) for k in document["top"]), "float sweep kinds")
    checker.check(all(struct.pack(">f", again["top"][k]["float32"]) == struct.pack(">f", v["float32"])
                      for k, v in document["top"].items()), "float sweep: shown values read back exactly")
checker.equal(json.loads(dump(build({"top": {"x": {"float32": 0.99}}})))["top"]["x"], {"float32": 0.99},
              "0.99f shown as 0.99")

# ---- Objects, classes, sharing and cycles. ----
print("case: objects, sharing, cycles", flush=True)
shared_document = {"top": {
    "root": obj("Holder", {
        "first": obj("Leaf", {"n": 1}, id=2),
        "second": {"ref": 2},
        "text": {"string": "shared", "id": 3},
        "again": {"ref": 3},
        "self": {"ref": 1},
        "none": None,
        "$0": "generated key kept as archived",
        "list": [{"ref": 2}, {"plain": 7}, {"dict": [[{"plain": "k"}, "v"]]}],
    }, classes=["Holder", "Base", "NSObject"], classhints=["Fallback"], id=1),
    "$1": {"plain": 5},
}}
data = build(shared_document)
if data:
    checker.equal(json.loads(dump(data)), shared_document, "shared objects dumped again")
    read = plistlib.loads(data)
    objects = read["$objects"]
    root_uid = read["$top"]["root"].data
    root = objects[root_uid]
    checker.equal(root["first"].data, root["second"].data, "one object referenced twice is one UID")
    checker.equal(root["text"].data, root["again"].data, "one string referenced twice is one UID")
    checker.equal(root["self"].data, root_uid, "a reference back to the object itself")
    checker.equal(root["none"].data, 0, "no object is UID 0")
    leaf_class = objects[objects[root["first"].data]["$class"].data]
    checker.equal(leaf_class, {"$classname": "Leaf", "$classes": ["Leaf", "NSObject"]}, "class dictionary")
    holder_class = objects[root["$class"].data]
    checker.equal(holder_class.get("$classhints"), ["Fallback"], "class hints kept")
    checker.equal(list(root)[-1], "$class", "$class written after the keys, as the archiver writes it")
    checker.check(root_uid < root["first"].data < root["$class"].data,
                  "an object's UID comes before its children's, its class dictionary after them")

# Property-list sets (which plistlib cannot read) and unusual $objects entries survive a round trip.
unusual = {"top": {"s": {"set": [1, {"plain": 2}]}, "e": {"entry": [{"ref": 1}], "id": 1},
                   "n": {"entry": {"plain": None}}, "u": {"entry": "x"}}}
data = build(unusual)
if data:
    checker.equal(json.loads(dump(data)), unusual, "sets and unusual entries dumped again")

two_leaves = {"top": {"a": obj("Leaf", {}), "b": obj("Leaf", {})}}
data = build(two_leaves)
if data:
    read = plistlib.loads(data)
    objects = read["$objects"]
    a, b = (objects[read["$top"][k].data] for k in "ab")
    checker.check(a["$class"].data == b["$class"].data, "one class dictionary per class")
    checker.check(read["$top"]["a"].data != read["$top"]["b"].data, "two objects stay two")

# ---- Records: our archiver's golden archives are rebuilt byte for byte, and decode as records. ----
print("case: golden record archives", flush=True)
goldens = sorted(n for n in os.listdir(GOLDEN) if n.endswith(".bplist")) if os.path.isdir(GOLDEN) else []
if not goldens:
    print(f"  skipped: no golden archives in {GOLDEN}", flush=True)
for name in goldens:
    path = os.path.join(GOLDEN, name)
    with open(path, "rb") as f:
        original = f.read()
    text = dump(original, "--show-secrets")
    rebuilt = tool("build", "-", stdin=(text or "").encode("utf-8"))
    checker.check(rebuilt.code == 0 and rebuilt.out == original, f"{name}: dump then build is not byte-identical")
    decoded = tool("decode", path)
    if not checker.check(decoded.code == 0, f"{name}: decode failed: {decoded.err.strip()}"):
        continue
    record = json.loads(decoded.out)
    class_name = name[: -len(".bplist")]
    checker.equal(record.get("class"), class_name, f"{name}: decoded class")
    # Every field by its name: the archived keys are the field names, or the names with "Key" after them.
    read = plistlib.loads(original)
    keys = [k for k in read["$objects"][read["$top"]["root"].data] if k != "$class"]
    names = {k[:-3] if k.endswith("Key") else k for k in keys}
    checker.equal(set(record["fields"]), names, f"{name}: decoded fields against archived keys")

# Secrets: AuthData's password is hidden by dump and decode unless asked for.
print("case: secrets", flush=True)
auth = {"top": {"root": obj("AuthData", {"usernameKey": "j.doe", "passwordKey": "hunter2-secret"})}}
data = build(auth)
if data:
    shown = dump(data)
    checker.check("hunter2" not in shown, "dump shows the password")
    checker.equal(json.loads(shown)["top"]["root"]["keys"]["passwordKey"], {"redacted": True}, "dump marker")
    checker.equal(json.loads(dump(data, "--show-secrets")), auth, "dump --show-secrets")
    refused = tool("build", "-", stdin=shown.encode("utf-8"))
    checker.check(is_error_line(refused, "-", "/top/root/keys/passwordKey"), f"redacted JSON built: {refused.err}")
    decoded = tool("decode", "-", stdin=data)
    checker.check("hunter2" not in decoded.out.decode(), "decode shows the password")
    checker.equal(json.loads(decoded.out), {"class": "AuthData", "fields": {"username": "j.doe",
                                                                            "password": "<redacted>"}}, "decode")
    decoded = tool("decode", "--show-secrets", "-", stdin=data)
    checker.equal(json.loads(decoded.out)["fields"]["password"], "hunter2-secret", "decode --show-secrets")
# A password that is the same archive object as another value: only the other value shows it, with no id
# pointing into the hidden one.
data = build({"top": {"root": [obj("AuthData", {"usernameKey": "u", "passwordKey": {"string": "pw-x", "id": 1}}),
                               {"ref": 1}]}})
if data:
    shown = json.loads(dump(data))
    checker.equal(shown["top"]["root"], [obj("AuthData", {"usernameKey": "u", "passwordKey": {"redacted": True}}),
                                         "pw-x"], "redaction of a shared password")
# Nested records are redacted too.
data = build({"top": {"root": obj("NSArray", {"NS.objects": [auth["top"]["root"]]})}})
if data:
    decoded = tool("decode", "-", stdin=data)
    checker.equal(json.loads(decoded.out) if decoded.code == 0 else decoded.err,
                  [{"class": "AuthData", "fields": {"username": "j.doe", "password": "<redacted>"}}],
                  "decode of an array of records")

# ---- decode: fields in declaration order, value forms, and when it yields no object. ----
print("case: decode", flush=True)
agent_info = obj("AgentInfo", {
    # coding order, which differs from declaration order
    "enrolledKey": True, "preventUnenrollmentKey": False, "allowDisconnectKey": True,
    "allowUserToDownloadDebugReportKey": False, "connectedKey": True, "agentVersionKey": "7.1",
    "isConnectDisconnectInProgressKey": False, "connectedServerKey": "", "appCatalogLinkKey": "https://c.example"})
data = build({"top": {"root": agent_info}})
decoded = tool("decode", "-", stdin=data or b"")
if checker.check(decoded.code == 0, f"AgentInfo decode: {decoded.err}"):
    fields = json.loads(decoded.out)["fields"]
    checker.equal(list(fields.items()), [
        ("enrolled", True), ("preventUnenrollment", False), ("connected", True), ("agentVersion", "7.1"),
        ("isConnectDisconnectInProgress", False), ("connectedServer", ""), ("appCatalogLink", "https://c.example"),
        ("allowDisconnect", True), ("allowUserToDownloadDebugReport", False)], "AgentInfo fields in order")

file_status = obj("FileStatus", {
    "fileId": 7, "version": {"float32": 2.5}, "status": "done", "downloaded": {"plain": 3},
    "queued": {"plain": 0}, "progress": {"uint": 18446744073709551615}, "fileContent": None,
    "totalCount": {"plain": 9}})
decoded = tool("decode", "-", stdin=build({"top": {"root": file_status}}) or b"")
if checker.check(decoded.code == 0, f"FileStatus decode: {decoded.err}"):
    checker.equal(json.loads(decoded.out), {"class": "FileStatus", "fields": {
        "fileId": {"number": 7, "kind": "int"}, "version": {"number": 2.5, "kind": "float"}, "status": "done",
        "downloaded": 3, "queued": 0, "progress": 18446744073709551615, "fileContent": None, "totalCount": 9}},
        "FileStatus decoded")

catalog = obj("AppCatalog", {
    "result": 0, "bannerURL": None, "product": "P", "appStoreDisabled": {"bool": False, "id": 9},
    "apps": obj("NSArray", {"NS.objects": [obj("AppCatalogApplication", {
        "name": "n", "price": {"float32": 0.99}, "mandatory": {"ref": 9}, "screenshotURLs":
            obj("NSArray", {"NS.objects": ["a", "b"]})})]})})
decoded = tool("decode", "-", stdin=build({"top": {"root": catalog}}) or b"")
if checker.check(decoded.code == 0, f"AppCatalog decode: {decoded.err}"):
    result = json.loads(decoded.out)
    checker.equal([result["fields"][k] for k in ("result", "bannerURL", "product", "appStoreDisabled")],
                  [0, None, "P", False], "AppCatalog fields")
    app = result["fields"]["apps"][0]
    checker.equal((app["class"], app["fields"]["name"], app["fields"]["price"], app["fields"]["mandatory"],
                   app["fields"]["screenshotURLs"], app["fields"]["type"]),
                  ("AppCatalogApplication", "n", 0.99, False, ["a", "b"], None),
                  "nested AppCatalogApplication")

NO_OBJECT = [
    ("a record without its required names",
     {"top": {"root": obj("ContentFileInfo", {"fileDescription": "d"})}}),
    ("a typed record missing a required key", {"top": {"root": obj("AuthData", {"usernameKey": "u"})}}),
    ("a class no registry knows", {"top": {"root": obj("crap.Foo", {})}}),
    ("a root that is a null entry", {"top": {"root": None}}),
    ("no root at all", {"top": {"$0": "x"}}),
    ("a plain value as root", {"top": {"root": {"plain": 1}}}),
]
for what, document in NO_OBJECT:
    run = tool("decode", "-", stdin=build(document) or b"")
    checker.check(run.code == 2 and run.out == b"" and run.err == "archive-tool: -: no object\n",
                  f"decode of {what}: {run.code} {run.err!r}")
# A malformed archive is not "no object": a cycle between registered classes is reported as such.
cycle = tool("decode", "-", stdin=build({"top": {"root": obj("NSArray", {"NS.objects": [{"ref": 1}]}, id=1)}}))
checker.check(is_error_line(cycle, "-", "archive.cycle"), f"decode of a cycle: {cycle.code} {cycle.err!r}")

# ---- Hostile and malformed input: one line, exit 1, never a crash. ----
print("case: bad archives", flush=True)


def keyed(objects, top=None, version=100000, archiver="NSKeyedArchiver"):
    return plistlib.dumps({"$version": version, "$archiver": archiver, "$top": top or {"root": plistlib.UID(1)},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY)


CLASS = {"$classname": "C", "$classes": ["C", "NSObject"]}
sample = os.path.join(FIXTURES, "bpylist2-simple_archive.plist")
sample_bytes = open(sample, "rb").read() if os.path.exists(sample) else keyed(["$null", "x"])
deep_plain = []
for _ in range(64):  # one property-list array shared by every element of the next: 2^64 values as a tree
    deep_plain = [deep_plain, deep_plain]
chain = ["$null"] + [{"$class": plistlib.UID(3001), "next": plistlib.UID(i + 2)} for i in range(2999)] + \
        [{"$class": plistlib.UID(3001)}, CLASS]
BAD_ARCHIVES = [
    ("empty", b"", "bplist."),
    ("text", b"hello, world", "bplist."),
    ("truncated", sample_bytes[: len(sample_bytes) // 2], "bplist."),
    ("a plain property list", plistlib.dumps({"a": 1}, fmt=plistlib.FMT_BINARY), "archive.envelope"),
    ("another archiver", keyed(["$null", "x"], archiver="Other"), "archive.envelope"),
    ("another version", keyed(["$null", "x"], version=1), "archive.envelope"),
    ("a UID past $objects", keyed(["$null", {"$class": plistlib.UID(2), "k": plistlib.UID(9)}, CLASS]),
     "archive.bad-reference"),
    ("a class that is no class dictionary", keyed(["$null", {"$class": plistlib.UID(0)}]), "archive.bad-class"),
    ("shared arrays that expand without end",
     keyed(["$null", {"$class": plistlib.UID(2), "k": deep_plain}, CLASS]), "dump.limit"),
    ("objects nested 3000 deep", keyed(chain), "dump.limit"),
]
for what, data, code in BAD_ARCHIVES:
    name = "bad.bplist"
    path = write(name, data)
    for command in ("dump", "decode"):
        run = tool(command, path)
        expected = code if command == "dump" or not code.startswith("dump.") else ""
        if command == "decode" and run.code == 2:
            continue  # decoding such an archive may simply yield no object
        checker.check(is_error_line(run, path, expected), f"{command} of {what}: {run.code} {run.err!r}")
# Arrays that share their elements through UIDs: dump writes each once, decode would write 2^64 values.
ARRAY_CLASS = {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}
dag = ["$null", ARRAY_CLASS, {"$class": plistlib.UID(1), "NS.objects": []}]
for _ in range(64):
    dag.append({"$class": plistlib.UID(1), "NS.objects": [plistlib.UID(len(dag) - 1)] * 2})
dag_archive = keyed(dag, top={"root": plistlib.UID(len(dag) - 1)})
checker.check(tool("dump", "-", stdin=dag_archive).code == 0, "dump of arrays sharing their elements")
run = tool("decode", "-", stdin=dag_archive)
checker.check(is_error_line(run, "-", "decode.limit"), f"decode of arrays sharing their elements: {run.err!r}")
missing = tool("dump", os.path.join(workdir, "does-not-exist"))
checker.check(is_error_line(missing, os.path.join(workdir, "does-not-exist"), "input.open"), "missing file")
# Nesting within the limits still dumps and rebuilds.
chain = ["$null"] + [{"$class": plistlib.UID(1001), "next": plistlib.UID(i + 2)} for i in range(999)] + \
        [{"$class": plistlib.UID(1001)}, CLASS]
text = dump(keyed(chain))
if text:
    checker.equal(canonical(build(json.loads(text)) or keyed(["$null"])), canonical(keyed(chain)),
                  "1000 nested objects round trip")

print("case: bad JSON", flush=True)
BAD_JSON = [
    ("not JSON", "{top", "json.syntax"),
    ("an unterminated secret", '{"top": {"root": "hunter2', "json.syntax"),
    ("invalid UTF-8", b'{"top": {"root": "\xff"}}', "json.syntax"),
    ("an unpaired surrogate escape", '{"top": {"root": "\\ud800"}}', "json.syntax"),
    ("nesting 100000 deep", "[" * 100000 + "]" * 100000, "json.depth"),
    ("a name twice", '{"top": {"root": 1, "root": 2}}', "json.duplicate-key"),
    ("no top", "{}", "build.form"),
    ("another member beside top", '{"top": {}, "x": 1}', "build.form"),
    ("top not an object", '{"top": []}', "build.form"),
    ("an unknown form", '{"top": {"root": {"what": 1}}}', "/top/root"),
    ("two forms at once", '{"top": {"root": {"class": "A", "ref": 1}}}', "/top/root"),
    ("a member the form lacks", '{"top": {"root": {"string": "a", "wide": true}}}', "/top/root"),
    ("a real without its kind", '{"top": {"root": 1.5}}', "/top/root"),
    ("an integer past the signed range", '{"top": {"root": 9223372036854775808}}', "/top/root"),
    ("a uint small enough for int", '{"top": {"root": {"uint": 5}}}', "/top/root/uint"),
    ("a uint past 64 bits", '{"top": {"root": {"uint": 18446744073709551616}}}', "/top/root/uint"),
    ("an int past 64 bits", '{"top": {"root": {"int": -9223372036854775809}}}', "/top/root/int"),
    ("a float32 out of range", '{"top": {"root": {"float32": 1e39}}}', "/top/root/float32"),
    ("a number beyond any double", '{"top": {"root": {"double": 1e3090}}}',
     "json.syntax"),
    ("an unknown non-finite name", '{"top": {"root": {"double": "Infinity"}}}', "/top/root/double"),
    ("base64 with white space", '{"top": {"root": {"data": "AA E="}}}', "/top/root/data"),
    ("base64 with stray bits", '{"top": {"root": {"data": "AB=="}}}', "/top/root/data"),
    ("a reference before its definition", '{"top": {"a": {"ref": 1}, "b": {"string": "x", "id": 1}}}', "/top/a/ref"),
    ("an id defined twice", '{"top": {"a": {"string": "x", "id": 1}, "b": {"string": "y", "id": 1}}}', "/top/b/id"),
    ("an id on a plain value", '{"top": {"a": {"plain": {"string": "x", "id": 1}}}}', "/top/a/plain"),
    ("a $class key", '{"top": {"root": {"class": "A", "keys": {"$class": 1}}}}', "/top/root/keys/$class"),
    ("a class name that is no string", '{"top": {"root": {"class": 1}}}', "/top/root/class"),
    ("classes that are no strings", '{"top": {"root": {"class": "A", "classes": [1]}}}', "/top/root/classes"),
    ("the text $null as an object", '{"top": {"root": "$null"}}', "/top/root"),
    ("a container as a dictionary key", '{"top": {"root": {"dict": [[[], 1]]}}}', "/top/root/dict/0"),
    ("an entry that is a plain string", '{"top": {"root": {"entry": {"plain": "x"}}}}', "/top/root/entry"),
    ("an entry dictionary with $class",
     '{"top": {"root": {"entry": {"dict": [[{"plain": "$class"}, 1]]}}}}', "/top/root/entry"),
    ("a redacted value", '{"top": {"root": {"redacted": true}}}', "/top/root"),
]
for what, text, expected in BAD_JSON:
    run = tool("build", "-", stdin=text if isinstance(text, bytes) else text.encode("utf-8"))
    checker.check(is_error_line(run, "-", expected), f"build of {what}: {run.code} {run.err!r}")
    checker.check("hunter2" not in run.err and "1e3090" not in run.err,
                  f"build of {what}: the error line quotes the input")

print("case: command line", flush=True)
for argv in ([], ["frob", "x"], ["dump"], ["dump", "a", "b"], ["build", "--show-secrets", "x"], ["dump", "--x", "y"]):
    run = tool(*argv)
    checker.check(run.code == 64 and "usage:" in run.err and run.out == b"", f"usage error for {argv}: {run.code}")

print(f"{checker.passed} passed, {checker.failed} failed", flush=True)
sys.exit(1 if checker.failed else 0)
