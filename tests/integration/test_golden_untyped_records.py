"""Reads the golden archives of the untyped-scheme records with Python's plistlib, an independent reader, and
checks class names, keys in order, and the kind and value under each key. Where plistlib hides the stored
form (a 4-byte against an 8-byte real, a 16-byte integer), the object's marker byte is read from the binary
property list directly.

Then, when archive-tool is built, decodes the goldens as a receiving process does, and archives that plistlib
wrote (an independent writer), some of them altered the way a peer could alter them."""

import argparse
import json
import math
import os
import plistlib
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ph_harness import Checker  # noqa: E402

MAX_UINT64 = 2**64 - 1


def float32(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


class RawPlist:
    """Just enough of a binary property list reader to find the marker byte of an object."""

    def __init__(self, data):
        self.data = data
        trailer = data[-32:]
        self.offset_size = trailer[6]
        self.ref_size = trailer[7]
        count = int.from_bytes(trailer[8:16], "big")
        self.top = int.from_bytes(trailer[16:24], "big")
        table = int.from_bytes(trailer[24:32], "big")
        size = self.offset_size
        self.offsets = [int.from_bytes(data[table + i * size:table + (i + 1) * size], "big") for i in range(count)]

    def marker(self, index):
        return self.data[self.offsets[index]]

    def _length(self, index):
        """Count of a container or string and where its contents start."""
        start = self.offsets[index]
        count = self.data[start] & 0x0F
        position = start + 1
        if count == 0x0F:
            width = 1 << (self.data[position] & 0x0F)
            count = int.from_bytes(self.data[position + 1:position + 1 + width], "big")
            position += 1 + width
        return count, position

    def _refs(self, position, count):
        size = self.ref_size
        return [int.from_bytes(self.data[position + i * size:position + (i + 1) * size], "big") for i in range(count)]

    def array(self, index):
        count, position = self._length(index)
        return self._refs(position, count)

    def dictionary(self, index):
        count, position = self._length(index)
        refs = self._refs(position, 2 * count)
        return list(zip(refs[:count], refs[count:]))

    def string(self, index):
        count, position = self._length(index)
        if self.marker(index) >> 4 == 0x5:
            return self.data[position:position + count].decode("ascii")
        return self.data[position:position + 2 * count].decode("utf-16-be")

    def object_table(self):
        """The bplist object index of each UID: the elements of the top dictionary's "$objects"."""
        for key, value in self.dictionary(self.top):
            if self.string(key) == "$objects":
                return self.array(value)
        raise ValueError("no $objects")


# Expected entries of each record, in archive order: key -> (kind, value). Kinds: "string", "null", "bool",
# "int" (an inline integer of up to 8 bytes), "int16" (a 16-byte integer), "real4", "real8", "plain-int"
# (a plain value in the record's dictionary, from the integer write), "date", "strings" (an NSArray of strings),
# ("record", layout), ("records", [layout, ...]).
CERTIFICATE = ("CertificateInfo", [
    ("strSubjectCommonNameKey", "string", "mdm.example.com"),
    ("strSubjectOrganizationNameKey", "string", "Example Stra\u00dfe GmbH"),
    ("strSubjectLocalityNameKey", "string", "M\u00fcnchen"),
    ("strSubjectStateProvinceNameKey", "string", "Bavaria"),
    ("strSubjectCountryNameKey", "string", "DE"),
    ("strSubjectOrganizationalUnitNameKey", "string", "Device Management"),
    ("strIssuerCommonNameKey", "string", "Example Issuing CA 2"),
    ("strIssuerDNQualifierKey", "string", "qualifier-7"),
    ("strArraySubjectAltNameIPAddressesKey", "strings", ["192.0.2.10", "2001:db8::10"]),
    ("strArraySubjectAltNameDNSNames", "strings", ["mdm.example.com", "*.mdm.example.com", "example.com"]),
    ("nMiscVersionKey", "int", 3),
    ("strMiscSerialNumberKey", "string", "04:A3:9F:00:11:22:33:44"),
    ("dateMiscNotValidBeforeKey", "date", 725846400.0),
    ("dateMiscNotValidAfterKey", "date", 788918400.5),
    ("strMiscPublicKeyDataKey", "string", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"),
    ("strMiscThumbprintKey", "string", "5E:2C:91:7A:0B:44"),
    ("strServerAddressKey", "string", "https://mdm.example.com:8443"),
])

FIRST_APPLICATION = ("AppCatalogApplication", [
    ("type", "string", "Enterprise"),
    ("name", "string", "Editor Pro \u270e"),
    ("version", "string", "2.1"),
    ("appID", "string", "com.example.editor"),
    ("vendor", "string", "Example Software"),
    ("desc", "string", "Edits documents."),
    ("iconURL", "string", "https://cdn.example.com/editor/icon.png"),
    ("screenshotURLs", "strings", ["https://cdn.example.com/editor/1.png", "https://cdn.example.com/editor/2.png"]),
    ("purchaseType", "string", "VPP"),
    ("price", "real4", float32(4.99)),
    ("currency", "string", "EUR"),
    ("mandatory", "bool", True),
    ("installState", "string", "NotInstalled"),
    ("installURL", "string", "https://mdm.example.com/install/editor"),
    ("configurationUriTemplate", "string", "editor://configure?id={id}"),
    ("applicationType", "string", "PKG"),
    ("minimumOsVersion", "string", "13.0"),
    ("isPkgWithApp", "bool", False),
])

SECOND_APPLICATION = ("AppCatalogApplication", [
    ("type", "string", "Consumer"),
    ("name", "string", "Notes"),
    ("version", "string", "5.0.1"),
    ("appID", "string", "com.example.notes"),
    ("vendor", "null", None),
    ("desc", "null", None),
    ("iconURL", "null", None),
    ("screenshotURLs", "strings", []),
    ("purchaseType", "null", None),
    ("price", "real4", -0.5),
    ("currency", "null", None),
    ("mandatory", "bool", False),
    ("installState", "null", None),
    ("installURL", "null", None),
    ("configurationUriTemplate", "null", None),
    ("applicationType", "string", "dmg"),
    ("minimumOsVersion", "null", None),
    ("isPkgWithApp", "bool", True),
])

CATALOG = ("AppCatalog", [
    ("result", "int", -2),
    ("bannerURL", "string", "https://mdm.example.com/banner.png"),
    ("product", "string", "Example Catalog"),
    ("appStoreDisabled", "bool", True),
    ("apps", "records", [FIRST_APPLICATION, SECOND_APPLICATION]),
])

CONTENT = ("ContentFileInfo", [
    ("expirationDate", "date", 800000000.0),
    ("lastModifiedDate", "date", 780000000.25),
    ("effectiveDate", "date", 770000000.5),
    ("creationDate", "date", -1000.75),
    ("fileDescription", "string", "Quarterly figures"),
    ("friendlyFileName", "string", "Q3 \u2013 figures.pdf"),
    ("physicalFullFileName", "string", "/Library/Application Support/Norvane/Content/17/Q3.pdf"),
    ("sourceFileName", "string", "q3_final.pdf"),
    ("userNotes", "string", "read before Monday"),
    ("allowCopy", "bool", True),
    ("allowShare", "bool", False),
    ("availableOverConnectionTypesNative", "int", 3),
    ("fileId", "int", -17),
    ("fileSize", "int16", MAX_UINT64),
    ("isLatestFileVersion", "int", 1),
    ("isNew", "int", 0),
    ("isOnDemand", "real4", 0.5),
    ("versionNo", "real8", 2.25),
    ("fileAttributes", "int", -4096),
    ("categories", "strings", ["Finance", "Reports \U0001f4c8"]),
    ("fileStatus", "int", 2),
    ("isDirectory", "bool", False),
    ("isExpired", "bool", False),
    ("isExpiring", "bool", True),
    ("isEfective", "bool", True),
])

FILE_STATUS = ("FileStatus", [
    ("fileId", "int", 17),
    ("version", "real8", 3.5),
    ("status", "string", "downloading"),
    ("downloaded", "plain-int", -5),
    ("queued", "plain-int", 2),
    ("progress", "int16", MAX_UINT64),
    ("fileContent", "record", CONTENT),
    ("totalCount", "plain-int", 9000000000),
])

GOLDEN = [CERTIFICATE, FIRST_APPLICATION, CATALOG, CONTENT, FILE_STATUS]


class Archive:
    def __init__(self, data):
        self.top = plistlib.loads(data)
        self.raw = RawPlist(data)
        self.table = self.raw.object_table()
        self.objects = self.top["$objects"]

    def object(self, uid):
        return self.objects[uid.data]

    def marker(self, uid):
        return self.raw.marker(self.table[uid.data])

    def class_chain(self, record):
        cls = self.object(record["$class"])
        return cls["$classname"], cls["$classes"]


def check_record(check, archive, uid, layout, where):
    class_name, entries = layout
    record = archive.object(uid)
    if not check.check(isinstance(record, dict), f"{where}: not an object dictionary"):
        return
    name, chain = archive.class_chain(record)
    check.equal(name, class_name, f"{where}: $classname")
    check.equal(chain, [class_name, "NSObject"], f"{where}: $classes")
    keys = [key for key in record if key != "$class"]
    check.equal(keys, [entry[0] for entry in entries], f"{where}: keys in order")
    for key, kind, expected in entries:
        if key in record:
            check_value(check, archive, record[key], kind, expected, f"{where}.{key}")


def check_value(check, archive, held, kind, expected, where):
    if kind == "plain-int":
        check.check(type(held) is int, f"{where}: expected a plain integer, got {held!r}")
        check.equal(held, expected, where)
        return
    if not check.check(isinstance(held, plistlib.UID), f"{where}: expected a reference, got {held!r}"):
        return
    value = archive.object(held)
    marker = archive.marker(held)
    if kind == "null":
        check.equal(held.data, 0, f"{where}: a null entry refers to $null")
    elif kind == "string":
        check.check(isinstance(value, str) and value != "$null", f"{where}: expected a string, got {value!r}")
        check.equal(value, expected, where)
    elif kind == "bool":
        check.check(marker in (0x08, 0x09), f"{where}: expected a Boolean marker, got {marker:#04x}")
        check.equal(value, expected, where)
    elif kind in ("int", "int16"):
        width = marker & 0x0F
        check.check(marker >> 4 == 0x1, f"{where}: expected an integer marker, got {marker:#04x}")
        check.check((width == 4) == (kind == "int16"), f"{where}: integer of {1 << width} bytes")
        check.equal(value, expected, where)
    elif kind in ("real4", "real8"):
        check.equal(marker, 0x22 if kind == "real4" else 0x23, f"{where}: real marker")
        check.check(isinstance(value, float) and math.isclose(value, expected, rel_tol=0, abs_tol=0),
                    f"{where}: expected {expected!r}, got {value!r}")
    elif kind == "date":
        if check.check(isinstance(value, dict), f"{where}: expected a date object, got {value!r}"):
            check.equal(archive.class_chain(value), ("NSDate", ["NSDate", "NSObject"]), f"{where}: class")
            check.equal(value.get("NS.time"), expected, f"{where}: NS.time")
    elif kind in ("strings", "records"):
        if not check.check(isinstance(value, dict), f"{where}: expected an array object, got {value!r}"):
            return
        check.equal(archive.class_chain(value), ("NSArray", ["NSArray", "NSObject"]), f"{where}: class")
        elements = value.get("NS.objects", [])
        check.equal(len(elements), len(expected), f"{where}: element count")
        for index, (element, wanted) in enumerate(zip(elements, expected)):
            if kind == "strings":
                check_value(check, archive, element, "string", wanted, f"{where}[{index}]")
            else:
                check_record(check, archive, element, wanted, f"{where}[{index}]")
    elif kind == "record":
        check_record(check, archive, held, expected, where)
    else:
        check.check(False, f"{where}: unknown kind {kind}")


# ---- Decoding, through archive-tool. ----

FIELD_NAMES = {
    "CertificateInfo": [
        "strSubjectCommonName", "strSubjectOrganizationName", "strSubjectLocalityName",
        "strSubjectStateProvinceName", "strSubjectCountryName", "strSubjectOrganizationalUnitName",
        "strIssuerCommonName", "strIssuerDNQualifier", "strArraySubjectAltNameIPAddresses",
        "strArraySubjectAltNameDNSNames", "nMiscVersion", "strMiscSerialNumber", "dateMiscNotValidBefore",
        "dateMiscNotValidAfter", "strMiscPublicKeyData", "strMiscThumbprint", "strServerAddress"],
    "AppCatalogApplication": [entry[0] for entry in FIRST_APPLICATION[1]],
    "AppCatalog": [entry[0] for entry in CATALOG[1]],
    "ContentFileInfo": [entry[0] for entry in CONTENT[1]],
    "FileStatus": [entry[0] for entry in FILE_STATUS[1]],
}


def decode(tool, data):
    """Runs `archive-tool decode` on the archive; returns (exit status, JSON or None, standard error)."""
    with tempfile.NamedTemporaryFile(suffix=".bplist") as archive:
        archive.write(data)
        archive.flush()
        result = subprocess.run([tool, "decode", archive.name], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=60)
    output = json.loads(result.stdout) if result.returncode == 0 else None
    return result.returncode, output, result.stderr.decode("utf-8", "replace")


def rewritten(data, change=None):
    """The archive as plistlib writes it, after `change(top, root_object)` altered it."""
    top = plistlib.loads(data)
    if change is not None:
        change(top, top["$objects"][top["$top"]["root"].data])
    return plistlib.dumps(top, fmt=plistlib.FMT_BINARY, sort_keys=False)


def without_float_kind(value):
    """plistlib writes every real as 8 bytes, so a number object made from a 32-bit float comes back as a
    double: the one difference a rewrite may make."""
    if isinstance(value, dict):
        return {key: ("double" if key == "kind" and item == "float" else without_float_kind(item))
                for key, item in value.items()}
    if isinstance(value, list):
        return [without_float_kind(item) for item in value]
    return value


def check_decoding(check, tool, goldens):
    for class_name, data in goldens.items():
        status, output, error = decode(tool, data)
        if not check.equal(status, 0, f"decode {class_name}: exit status ({error.strip()})"):
            continue
        check.equal(output.get("class"), class_name, f"decode {class_name}: class")
        check.equal(list(output.get("fields", {})), FIELD_NAMES[class_name], f"decode {class_name}: field order")
        status, again, error = decode(tool, rewritten(data))
        if check.equal(status, 0, f"decode {class_name} as plistlib writes it: exit status ({error.strip()})"):
            check.equal(without_float_kind(again), without_float_kind(output),
                        f"decode {class_name} as plistlib writes it")

    status, output, _ = decode(tool, goldens["FileStatus"])
    if status == 0:
        fields = output["fields"]
        check.equal(fields["progress"], MAX_UINT64, "FileStatus progress")
        check.equal(fields["downloaded"], -5, "FileStatus downloaded, written with the integer write")
        check.equal(fields["totalCount"], 9000000000, "FileStatus totalCount, written with the integer write")
        check.equal(fields["status"], "downloading", "FileStatus status")
        check.equal((fields["fileContent"] or {}).get("class"), "ContentFileInfo", "FileStatus fileContent")
        content = (fields["fileContent"] or {}).get("fields", {})
        check.equal(content.get("fileSize"), {"number": MAX_UINT64, "kind": "uint"}, "nested fileSize")
        check.equal(content.get("allowCopy"), {"number": True, "kind": "bool"}, "nested allowCopy")

    def drop(key):
        return lambda top, root: root.pop(key)

    def replace(key, value):
        def change(top, root):
            root[key] = value
        return change

    def nested_without_name(top, root):
        content = top["$objects"][root["fileContent"].data]
        content.pop("friendlyFileName")

    def rename(old, new):
        def change(top, root):
            root[new] = root.pop(old)
        return change

    cases = [
        # (what, golden, change, expected exit status, field, expected value)
        ("ContentFileInfo without physicalFullFileName", "ContentFileInfo", drop("physicalFullFileName"), 2, None,
         None),
        ("ContentFileInfo with a number under friendlyFileName", "ContentFileInfo", replace("friendlyFileName", 3), 2,
         None, None),
        ("ContentFileInfo without sourceFileName", "ContentFileInfo", drop("sourceFileName"), 0, "sourceFileName", ""),
        ("FileStatus whose nested file has no friendlyFileName", "FileStatus", nested_without_name, 0, "fileContent",
         None),
        ("FileStatus with a plain string under status", "FileStatus", replace("status", "paused"), 0, "status",
         "paused"),
        ("FileStatus with a negative progress", "FileStatus", replace("progress", -1), 0, "progress", 0),
        ("FileStatus with a plain real under downloaded", "FileStatus", replace("downloaded", 1.5), 0, "downloaded", 0),
        ("CertificateInfo with DNS names under a key ending in Key", "CertificateInfo",
         rename("strArraySubjectAltNameDNSNames", "strArraySubjectAltNameDNSNamesKey"), 0,
         "strArraySubjectAltNameDNSNames", None),
        ("CertificateInfo without a version", "CertificateInfo", drop("nMiscVersionKey"), 0, "nMiscVersion", None),
        ("AppCatalog with a number under appStoreDisabled", "AppCatalog", replace("appStoreDisabled", 2), 0,
         "appStoreDisabled", None),
    ]
    for what, class_name, change, expected_status, field, expected in cases:
        status, output, error = decode(tool, rewritten(goldens[class_name], change))
        check.equal(status, expected_status, f"{what}: exit status")
        if expected_status == 2:
            check.check("no object" in error, f"{what}: standard error says 'no object': {error.strip()}")
        elif status == 0:
            check.equal(output["fields"][field], expected, f"{what}: {field}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--shared-dir", required=True)
    args = parser.parse_args()

    check = Checker()
    goldens = {}
    for layout in GOLDEN:
        class_name = layout[0]
        path = os.path.join(args.source_dir, "tests", "golden", class_name + ".bplist")
        print(f"checking {path}", flush=True)
        if not check.check(os.path.exists(path), f"{path} is missing"):
            continue
        with open(path, "rb") as golden:
            goldens[class_name] = golden.read()
        archive = Archive(goldens[class_name])
        check.equal(archive.top.get("$archiver"), "NSKeyedArchiver", f"{class_name}: $archiver")
        check.equal(archive.top.get("$version"), 100000, f"{class_name}: $version")
        check.equal(archive.objects[0], "$null", f"{class_name}: $objects[0]")
        root = archive.top.get("$top", {}).get("root")
        if check.check(isinstance(root, plistlib.UID), f"{class_name}: $top has a root reference"):
            check_record(check, archive, root, layout, class_name)

    tool = os.path.join(args.build_dir, "tools", "archive_tool", "archive-tool")
    if len(goldens) != len(GOLDEN):
        print("decoding checks left out: a golden archive is missing", flush=True)
    elif not os.access(tool, os.X_OK):
        print(f"decoding checks left out: {tool} is not built", flush=True)
    else:
        check_decoding(check, tool, goldens)
    check.finish()


if __name__ == "__main__":
    main()
