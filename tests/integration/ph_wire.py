"""The connection layer's wire format, written and read independently of the C++ code with Python's own
plistlib: frames, payloads and keyed archives, as docs/wire-protocol.md describes them."""

import plistlib
import socket
import struct

MAGIC = b"XPCF"
VERSION = 1
ONE_WAY = 1
EXPECTING_REPLY = 2
REPLY = 3
ERROR = 4
DESCRIBE = 5
HEADER = struct.Struct(">4sHBBQI")


def frame(kind, message_id, payload):
    return HEADER.pack(MAGIC, VERSION, kind, 0, message_id, len(payload)) + payload


def payload(selector, arguments, protocol_version=None):
    """A request's payload; with `protocol_version`, one that says its sender speaks that version."""
    message = {"selector": selector, "arguments": arguments}
    if protocol_version is not None:
        message["protocolVersion"] = protocol_version
    return plistlib.dumps(message, fmt=plistlib.FMT_BINARY, sort_keys=False)


def error_payload(code, reason):
    return plistlib.dumps({"code": code, "reason": reason}, fmt=plistlib.FMT_BINARY)


def read_exactly(sock, count):
    chunks = []
    while count > 0:
        chunk = sock.recv(min(count, 1 << 20))
        if not chunk:
            raise EOFError(f"stream ended with {count} bytes missing")
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


def read_frame(sock):
    """(kind, message id, decoded payload dictionary) of the next frame on `sock`; an empty payload (a
    describe request's) reads as an empty dictionary."""
    magic, version, kind, flags, message_id, length = HEADER.unpack(read_exactly(sock, HEADER.size))
    if magic != MAGIC or version != VERSION or flags != 0:
        raise ValueError(f"bad frame header {magic!r} {version} {flags}")
    body = read_exactly(sock, length)
    return kind, message_id, plistlib.loads(body) if body else {}


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    return sock


def keyed_archive(objects, root=1):
    """A keyed archive with the given $objects after "$null"; `root` is the UID of the root object."""
    return plistlib.dumps({
        "$archiver": "NSKeyedArchiver",
        "$version": 100000,
        "$top": {"root": plistlib.UID(root)},
        "$objects": ["$null"] + objects,
    }, fmt=plistlib.FMT_BINARY)


def array_archive(strings):
    """An NSArray of strings, laid out as Foundation writes it."""
    uid = plistlib.UID
    count = len(strings)
    return keyed_archive([
        {"NS.objects": [uid(3 + i) for i in range(count)], "$class": uid(2)},
        {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
    ] + list(strings))


def dictionary_archive(pairs):
    """An NSDictionary of string keys to strings."""
    uid = plistlib.UID
    keys = [k for k, _ in pairs]
    values = [v for _, v in pairs]
    n = len(pairs)
    return keyed_archive([
        {"NS.keys": [uid(3 + i) for i in range(n)], "NS.objects": [uid(3 + n + i) for i in range(n)],
         "$class": uid(2)},
        {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]},
    ] + keys + values)
