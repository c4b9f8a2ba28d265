"""Reads the golden archives of the ten typed-scheme records with Python's plistlib, a reader independent of
ours, and checks the envelope, the archived class names and chains, every key in coding order, and the value
under each key in its archive form (a string, a Boolean number, an NSDate, a nested record).

Runs as a ctest test: test_golden_typed_records.py --build-dir DIR --source-dir DIR --shared-dir DIR.
"""

import argparse
import os
import plistlib
import sys

# The value under a key, in the form plistlib shows: ("text", str), ("bool", bool), ("date", seconds since
# 2001), ("record", class name). Every golden archive holds the fully populated value of its record.
GOLDEN = {
    "DeviceInfo": [
        ("nameKey", ("text", "Empfang \u2013 B\u00fcro")),
        ("modelKey", ("text", "Mac14,3")),
        ("versionKey", ("text", "14.4.1")),
        ("serialNumberKey", ("text", "C02XK0ABJGH5")),
        ("processorKey", ("text", "Apple M2")),
        ("memoryKey", ("text", "16 GB")),
        ("graphicsKey", ("text", "Apple M2 (10-core GPU)")),
        ("identifierKey", ("text", "8A3C5E1F-1B2D-4C6E-9F00-1234567890AB")),
    ],
    "NetworkInfo": [
        ("isEthernetConnectedKey", ("bool", True)),
        ("isWifiConnectedKey", ("bool", False)),
        ("isNetworkReachableKey", ("bool", True)),
        ("ethIPV4AddressKey", ("text", "192.0.2.10")),
        ("ethIPV6AddressKey", ("text", "2001:db8::10")),
        ("ethMacAddressKey", ("text", "a4:83:e7:00:00:01")),
        ("ssidKey", ("text", "B\u00fcro-G\u00e4ste")),
        ("wifiIPV4AddressKey", ("text", "198.51.100.7")),
        ("wifiIPV6AddressKey", ("text", "2001:db8::7")),
        ("wifiMacAddressKey", ("text", "a4:83:e7:00:00:02")),
    ],
    # Coding order, which is neither the declaration order nor the constructor's.
    "AgentInfo": [
        ("enrolledKey", ("bool", True)),
        ("preventUnenrollmentKey", ("bool", False)),
        ("allowDisconnectKey", ("bool", True)),
        ("allowUserToDownloadDebugReportKey", ("bool", False)),
        ("connectedKey", ("bool", True)),
        ("agentVersionKey", ("text", "7.1.0 (4410)")),
        ("isConnectDisconnectInProgressKey", ("bool", False)),
        ("connectedServerKey", ("text", "mdm.example.com")),
        ("appCatalogLinkKey", ("text", "https://mdm.example.com/catalog")),
    ],
    "ConfigurationInfo": [
        ("deviceInfoKey", ("record", "DeviceInfo")),
        ("networkInfoKey", ("record", "NetworkInfo")),
        ("agentInfoKey", ("record", "AgentInfo")),
    ],
    "AgentLog": [
        ("messageKey", ("text", "Profile installed: Wi-Fi (B\u00fcro)")),
        ("dateKey", ("date", -31536000.75)),
    ],
    "NVMessage": [
        ("bodyKey", ("text", "Please restart your Mac before 18:00 \u2713")),
        ("dateKey", ("date", 787100000.25)),
        ("unreadKey", ("bool", True)),
        ("isSelectedKey", ("bool", False)),
    ],
    "RCMessage": [
        ("messageKey", ("text", "Can you open System Settings?")),
        ("isReadKey", ("bool", False)),
        ("isRemoteKey", ("bool", True)),
    ],
    # Written user name first, although decoding reads the password first.
    "AuthData": [
        ("usernameKey", ("text", "j.doe")),
        ("passwordKey", ("text", "c0rrect-h\u00f6rse")),
    ],
    "TCStatus": [
        ("statusKey", ("text", "accepted")),
        ("tcLinkKey", ("text", "https://mdm.example.com/terms")),
        ("acceptedDateKey", ("date", 786000000.5)),
    ],
    "SupportInfo": [
        ("companyKey", ("text", "Example IT")),
        ("logoLocKey", ("text", "/Library/Application Support/Example/logo.png")),
        ("phoneKey", ("text", "+1 555 0100")),
        ("emailKey", ("text", "help@example.com")),
        ("tcStatusKey", ("text", "pending")),
        ("tcLinkKey", ("text", "https://mdm.example.com/terms/v2")),
        ("acceptedDateKey", ("date", 786500000.125)),
    ],
}


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
            print(f"  FAIL: {message}", flush=True)
        return condition


def class_of(objects, obj, where, failures):
    """The class dictionary of an archived object, checked to be shaped as a keyed archive requires."""
    if not isinstance(obj, dict) or not isinstance(obj.get("$class"), plistlib.UID):
        failures.check(False, f"{where}: not an object dictionary with $class")
        return None
    cls = objects[obj["$class"].data]
    failures.check(isinstance(cls, dict) and set(cls) == {"$classname", "$classes"},
                   f"{where}: class dictionary {cls!r}")
    return cls


def check_record(objects, obj, class_name, where, failures, seen_classes):
    cls = class_of(objects, obj, where, failures)
    if cls is None:
        return
    failures.check(cls.get("$classname") == class_name, f"{where}: class name {cls.get('$classname')!r}")
    failures.check(cls.get("$classes") == [class_name, "NSObject"], f"{where}: class chain {cls.get('$classes')!r}")
    # One class dictionary per class in an archive.
    previous = seen_classes.setdefault(class_name, obj["$class"].data)
    failures.check(previous == obj["$class"].data, f"{where}: a second class dictionary for {class_name}")

    expected = GOLDEN[class_name]
    keys = [key for key in obj if key != "$class"]
    failures.check(keys == [key for key, _ in expected], f"{where}: keys {keys!r}")
    for key, (kind, value) in expected:
        if key not in obj:
            continue
        ref = obj[key]
        # Every value is an object: no plain values, and no null entries in the fully populated records.
        if not failures.check(isinstance(ref, plistlib.UID) and ref.data != 0,
                              f"{where}.{key}: not a reference to an object ({ref!r})"):
            continue
        target = objects[ref.data]
        if kind == "text":
            failures.check(type(target) is str and target == value, f"{where}.{key}: {target!r} != {value!r}")
        elif kind == "bool":
            # A number made from a Boolean: the Boolean marker, not the integer 0 or 1.
            failures.check(type(target) is bool and target == value, f"{where}.{key}: {target!r} != {value!r}")
        elif kind == "date":
            date_class = class_of(objects, target, f"{where}.{key}", failures)
            if date_class is not None:
                failures.check(date_class.get("$classes") == ["NSDate", "NSObject"],
                               f"{where}.{key}: date class {date_class!r}")
                failures.check(target.get("NS.time") == value, f"{where}.{key}: NS.time {target.get('NS.time')!r}")
        elif kind == "record":
            check_record(objects, target, value, f"{where}.{key}", failures, seen_classes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--shared-dir", required=True)
    args = parser.parse_args()
    golden_dir = os.path.join(args.source_dir, "tests", "golden")

    failures = Failures()
    for class_name in GOLDEN:
        path = os.path.join(golden_dir, class_name + ".bplist")
        print(f"{class_name}: {path}", flush=True)
        if not os.path.exists(path):
            failures.check(False, f"{path} is missing")
            continue
        with open(path, "rb") as f:
            data = f.read()
        failures.check(data.startswith(b"bplist00"), f"{class_name}: not a binary property list")
        archive = plistlib.loads(data)
        failures.check(set(archive) == {"$archiver", "$version", "$top", "$objects"}, f"{class_name}: envelope keys")
        failures.check(archive.get("$archiver") == "NSKeyedArchiver", f"{class_name}: $archiver")
        failures.check(archive.get("$version") == 100000, f"{class_name}: $version")
        objects = archive.get("$objects", [])
        failures.check(objects[:1] == ["$null"], f"{class_name}: $objects[0]")
        top = archive.get("$top", {})
        failures.check(list(top) == ["root"] and isinstance(top.get("root"), plistlib.UID),
                       f"{class_name}: $top {top!r}")
        if isinstance(top.get("root"), plistlib.UID):
            check_record(objects, objects[top["root"].data], class_name, class_name, failures, {})

    if failures.messages:
        print(f"FAILED: {len(failures.messages)} failure(s)", flush=True)
        return 1
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
