"""archive-tool plist: any binary property list as JSON, read back into Python values and compared with what
Python's plistlib reads from the same bytes (files plistlib wrote, and the keyed-archive fixtures written by
other implementations); hand-made property lists for what plistlib cannot write; hostile input."""

import argparse
import base64
import datetime
import glob
import json
import math
import os
import plistlib
import struct
import subprocess
import sys

parser = argparse.ArgumentParser()
parser.add_argument("--build-dir", required=True)
parser.add_argument("--source-dir", required=True)
parser.add_argument("--shared-dir", required=True)
args = parser.parse_args()
TOOL = os.path.join(os.path.abspath(args.build_dir), "tools", "archive_tool", "archive-tool")
FIXTURES = os.path.join(os.path.abspath(args.shared_dir), "fixtures", "apple")
if not os.access(TOOL, os.X_OK):
    print(f"FAILED: {TOOL} is not built", flush=True)
    sys.exit(1)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"  FAIL: {message}", flush=True)
    return condition


def run(data, *options):
    return subprocess.run([TOOL, "plist", *options, "-"], input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


def shown(data, *options):
    """The tool's JSON for `data`, decoded; None (and a failure) when the tool refused it."""
    result = run(data, *options)
    if not check(result.returncode == 0, f"plist failed: {result.stderr.decode(errors='replace').strip()}"):
        return None
    return json.loads(result.stdout)


EPOCH_2001 = datetime.datetime(2001, 1, 1)
TAGS = {"uint", "double", "float32", "date", "data", "uid", "set", "dict", "redacted"}


def real(x):
    return {"inf": math.inf, "-inf": -math.inf}.get(x, float("nan") if isinstance(x, str) else float(x))


def from_form(v):
    """The Python value (plistlib's model) that the tool's JSON form stands for."""
    if isinstance(v, list):
        return [from_form(x) for x in v]
    if not isinstance(v, dict):
        return v
    names = set(v)
    if names == {"int", "wide"}:
        return v["int"]
    if len(names) == 1 and names <= TAGS:
        (tag, x), = v.items()
        if tag == "uint":
            return x
        if tag in ("double", "float32"):
            return real(x)
        if tag == "date":
            return EPOCH_2001 + datetime.timedelta(seconds=x)
        if tag == "data":
            return base64.b64decode(x, validate=True)
        if tag == "uid":
            return plistlib.UID(x)
        if tag == "dict":
            return {from_form(k): from_form(val) for k, val in x}
        if tag == "set":
            return ("set", [from_form(e) for e in x])
        return ("redacted",)
    return {k: from_form(x) for k, x in v.items()}


# ---- Property lists written by plistlib ----
print("case: plistlib-written job and preferences files", flush=True)
JOB = {
    "Label": "com.example.nightly",
    "ProgramArguments": ["/usr/bin/env", "sh", "-c", "echo 'hi' \"there\"\n\u00e9\U0001F600"],
    "RunAtLoad": True, "KeepAlive": False, "StartInterval": 3600, "Nice": -5,
    "StartCalendarInterval": [{"Hour": 3, "Minute": 15}, {"Weekday": 0}],
    "EnvironmentVariables": {},
    "Huge": 2 ** 64 - 1, "Min": -2 ** 63, "Max": 2 ** 63 - 1,
    "Ratio": 0.1, "Whole": 2.0, "Tiny": 5e-324, "NegZero": -0.0,
    "Created": datetime.datetime(2024, 2, 29, 12, 30, 45), "Old": datetime.datetime(1970, 1, 1),
    "Blob": bytes(range(256)), "Empty": b"", "Ref": plistlib.UID(42),
    "date": {"date": 1}, "data": "not a tag either", "int": 3,
}
for document in (JOB, [JOB, [], {}, ""], "just a string", 7):
    data = plistlib.dumps(document, fmt=plistlib.FMT_BINARY, sort_keys=False)
    form = shown(data)
    if form is not None:
        check(from_form(form) == plistlib.loads(data), f"plistlib's reading differs for {str(document)[:60]}")
form = shown(plistlib.dumps(JOB, fmt=plistlib.FMT_BINARY))
if form is not None:
    check(form["Huge"] == {"uint": 2 ** 64 - 1}, f"unsigned integer: {form['Huge']}")
    check(form["Ratio"] == {"double": 0.1} and form["Whole"] == {"double": 2.0}, "reals are tagged doubles")
    check(form["NegZero"] == {"double": -0.0} and math.copysign(1, form["NegZero"]["double"]) < 0, "-0.0 kept")
    check(form["Created"] == {"date": (JOB["Created"] - EPOCH_2001).total_seconds()},
          f"date in seconds since 2001: {form['Created']}")
    check(form["Ref"] == {"uid": 42}, "UID")
    check(form["date"] == {"dict": [["date", 1]]}, f"a dictionary that looks like a tag: {form['date']}")
    check(form["int"] == 3 and form["Min"] == -2 ** 63, "integers stay plain")

# ---- Keyed archives written by other implementations, read as the property lists they are ----
fixtures = sorted(glob.glob(os.path.join(FIXTURES, "*")))
fixtures = [f for f in fixtures if not f.endswith(".md")]
print(f"case: {len(fixtures)} fixtures against plistlib", flush=True)
if not fixtures:
    print(f"  (no fixtures in {FIXTURES}: skipped)", flush=True)
for path in fixtures:
    with open(path, "rb") as f:
        data = f.read()
    form = shown(data)
    if form is not None:
        check(from_form(form) == plistlib.loads(data), f"{os.path.basename(path)}: differs from plistlib")
        check(isinstance(form["$objects"], list) and form["$archiver"] == "NSKeyedArchiver",
              f"{os.path.basename(path)}: envelope shown as it is")


# ---- Hand-made property lists: what plistlib never writes ----
def bplist(objects, top=0):
    """A bplist00 file of already encoded objects (1-byte references, 2-byte offsets)."""
    body = b"bplist00"
    offsets = []
    for encoded in objects:
        offsets.append(len(body))
        body += encoded
    table = len(body)
    body += b"".join(struct.pack(">H", o) for o in offsets)
    return body + b"\0" * 6 + bytes([2, 1]) + struct.pack(">QQQ", len(objects), top, table)


def ascii_string(s):
    return bytes([0x50 | len(s)]) + s.encode()


def container(marker, refs):
    return bytes([marker | len(refs)]) + bytes(refs)


NAN_PAYLOAD = struct.pack(">Q", 0x7FF0000000000001)
HAND_MADE = [
    ("a 4-byte real", [b"\x22" + struct.pack(">f", 0.1)], {"float32": 0.1}),
    ("a 4-byte NaN and infinity", [container(0xA0, [1, 2]), b"\x22" + struct.pack(">f", math.nan),
                                   b"\x22" + struct.pack(">f", -math.inf)],
     [{"float32": "nan"}, {"float32": "-inf"}]),
    ("an 8-byte NaN with a payload", [b"\x23" + NAN_PAYLOAD], {"double": "nan(0x7ff0000000000001)"}),
    ("a small integer in 16 bytes", [b"\x14" + (3).to_bytes(16, "big")], {"int": 3, "wide": True}),
    ("null", [b"\x00"], None),
    ("a set", [container(0xC0, [1, 2]), ascii_string("a"), b"\x10\x07"], {"set": ["a", 7]}),
    ("a dictionary with an integer key", [bytes([0xD1, 1, 2]), b"\x10\x01", ascii_string("one")],
     {"dict": [[1, "one"]]}),
    ("a dictionary with a key twice", [bytes([0xD2, 1, 1, 2, 3]), ascii_string("k"), b"\x10\x01", b"\x10\x02"],
     {"dict": [["k", 1], ["k", 2]]}),
    ("a dictionary shaped like a wide integer",
     [bytes([0xD2, 1, 2, 3, 4]), ascii_string("int"), ascii_string("wide"), b"\x10\x01", b"\x09"],
     {"dict": [["int", 1], ["wide", True]]}),
    ("a dictionary shaped like a redaction", [bytes([0xD1, 1, 2]), ascii_string("redacted"), b"\x09"],
     {"dict": [["redacted", True]]}),
    ("a UTF-16 string", [bytes([0x62]) + "\u00e9\U0001F600".encode("utf-16-be")[:4]], "\u00e9\ud83d"),
]
for what, objects, expected in HAND_MADE:
    print(f"case: {what}", flush=True)
    data = bplist(objects)
    if what == "a UTF-16 string":
        # An unpaired surrogate is not text: the reader refuses it rather than pass on bytes that are not UTF-8.
        result = run(data)
        check(result.returncode == 1 and b"bplist.string.surrogate" in result.stderr, "unpaired surrogate")
        continue
    check(shown(data) == expected, f"{what}: got {shown(data)!r}")

# ---- Secrets in a keyed archive read as a property list ----
print("case: an AuthData password is redacted unless --show-secrets", flush=True)
archive = plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(1)},
                          "$objects": ["$null", {"$class": plistlib.UID(2), "passwordKey": plistlib.UID(3),
                                                 "usernameKey": plistlib.UID(4)},
                                       {"$classname": "AuthData", "$classes": ["AuthData", "NSObject"]},
                                       "s3cret", "alice"]}, fmt=plistlib.FMT_BINARY)
result = run(archive)
check(result.returncode == 0 and b"s3cret" not in result.stdout, "password hidden by default")
if result.returncode == 0:
    objects = json.loads(result.stdout)["$objects"]
    check(objects[3] == {"redacted": True} and objects[4] == "alice", f"only the password is hidden: {objects}")
check(shown(archive, "--show-secrets")["$objects"][3] == "s3cret", "--show-secrets shows it")

# ---- Bad and hostile input: one error line, nothing on standard output ----
def shared_levels(levels, width):
    """Each array refers `width` times to the next: width**levels paths through a tiny file."""
    objects = [container(0xA0, [i + 1] * width) for i in range(levels)] + [b"\x09"]
    return bplist(objects)


ERRORS = [
    ("not a property list", b"hello, world", "bplist."),
    ("a truncated file", plistlib.dumps(JOB, fmt=plistlib.FMT_BINARY)[:-10], "bplist."),
    ("an XML property list", plistlib.dumps({"a": 1}), "bplist."),
    ("objects shared so often the JSON would explode", shared_levels(14, 14), "plist.limit"),
]
for what, data, code in ERRORS:
    print(f"case: {what}", flush=True)
    result = run(data)
    lines = result.stderr.decode(errors="replace").splitlines()
    check(result.returncode == 1 and result.stdout == b"" and len(lines) == 1 and code in lines[0]
          and lines[0].startswith("archive-tool: -: "), f"{what}: {result.returncode} {lines}")

print("case: dump of a property list that is not a keyed archive points at plist", flush=True)
result = subprocess.run([TOOL, "dump", "-"], input=plistlib.dumps(JOB, fmt=plistlib.FMT_BINARY),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
check(result.returncode == 1 and b"archive-tool plist" in result.stderr, f"dump hint: {result.stderr!r}")

if failures:
    print(f"FAILED: {len(failures)} failure(s)", flush=True)
    sys.exit(1)
print("PASSED", flush=True)
