"""One JSON form per value across the three programs that show helper-service values: a table of values of
every kind goes from helper-call to the real helper-service-recorder, which must print each argument in exactly
the form it was given; the printed arguments, given back to helper-call, must send the very same request bytes;
an archived argument must print as archive-tool dump shows its bytes; and the same values coming back as a
reply must print in helper-call as the recorder prints them as arguments."""

import base64
import json
import math
import os
import plistlib
import queue
import subprocess
import threading

import ph_harness as h
import ph_wire as wire

paths = h.setup()
checker = h.Checker()
CALL = os.path.join(paths.build_dir, "tools", "helper_call", "helper-call")
ARCHIVE_TOOL = os.path.join(paths.build_dir, "tools", "archive_tool", "archive-tool")
UID = plistlib.UID


def text(value):
    """The JSON text of a value, with int/real, -0.0 and member order all kept apart."""
    return json.dumps(value, ensure_ascii=False)


def dump(archive):
    out = subprocess.run([ARCHIVE_TOOL, "dump", "-"], input=archive, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60)
    if out.returncode != 0:
        raise RuntimeError(f"archive-tool dump: {out.stderr.decode()}")
    return json.loads(out.stdout)


def call(selector, arguments, name=None):
    argv = [CALL] + (["--name", name] if name else []) + ["--arguments", "-", selector]
    return subprocess.run(argv, input=text(arguments).encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)


def foundation_dictionary():
    """An NSDictionary laid out as Foundation writes it, holding data, a date, nested arrays, a real, an
    integer and an unsigned integer beyond the signed 64-bit range."""
    return wire.keyed_archive([
        {"NS.keys": [UID(3), UID(4), UID(5), UID(6), UID(7), UID(8)],
         "NS.objects": [UID(9), UID(10), UID(12), UID(17), UID(18), UID(19)], "$class": UID(2)},
        {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]},
        "data", "when", "nested", "real", "count", "big",
        b"\x00\x01\xfe\xff bytes",
        {"NS.time": 700000000.25, "$class": UID(11)},
        {"$classname": "NSDate", "$classes": ["NSDate", "NSObject"]},
        {"NS.objects": [UID(14), UID(16)], "$class": UID(13)},
        {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
        {"NS.objects": [UID(15)], "$class": UID(13)},
        "inner",
        {"NS.objects": [], "$class": UID(13)},
        0.1,
        -42,
        2 ** 64 - 1,
    ])


def foundation_array():
    """An NSArray holding a text, an array of an array, and a dictionary whose value is data."""
    return wire.keyed_archive([
        {"NS.objects": [UID(3), UID(4), UID(7)], "$class": UID(2)},
        {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
        "t\u00e9xt \"quoted\"",
        {"NS.objects": [UID(5)], "$class": UID(2)},
        {"NS.objects": [UID(6)], "$class": UID(2)},
        -1.5,
        {"NS.keys": [UID(9)], "NS.objects": [UID(10)], "$class": UID(8)},
        {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]},
        "blob",
        b"\xff" * 7,
    ])


DICTIONARY = dump(foundation_dictionary())
ARRAY = dump(foundation_array())
EMPTY = dump(wire.dictionary_archive([]))
# A 32-bit real inside an archive: plistlib writes only 8-byte reals, so the form is given as the tool reads it.
WITH_FLOAT32 = json.loads(text(DICTIONARY))
WITH_FLOAT32["top"]["root"]["keys"]["NS.objects"][3] = {"float32": 0.5}

# (what the case shows, selector, arguments in their JSON forms)
CASES = [
    ("infinities", "saveContentInfoWithFileId:version:", [{"double": "inf"}, {"double": "-inf"}]),
    ("NaN and a 32-bit float", "saveContentInfoWithFileId:version:", [{"double": "nan"}, {"float32": 1.5}]),
    ("32-bit infinity and a double", "saveContentInfoWithFileId:version:", [{"float32": "-inf"}, 0.1]),
    ("unsigned beyond int64, int64 minimum", "saveContentInfoWithFileId:version:",
     [18446744073709551615, -9223372036854775808]),
    ("a Boolean number and negative zero", "saveContentInfoWithFileId:version:", [True, -0.0]),
    ("a whole real and an integer", "saveContentInfoWithFileId:version:", [1.0, 1]),
    ("a size of infinite height", "mouseInput:frame:", [{"archive": EMPTY}, {"width": 1.5, "height": "inf"}]),
    ("a size of NaN width", "mouseInput:frame:", [{"archive": EMPTY}, {"width": "nan", "height": -0.0}]),
    ("data, a date and nested arrays in a dictionary", "sendAzureDetails:", [{"archive": DICTIONARY}]),
    ("a 32-bit real in a dictionary", "sendAzureDetails:", [{"archive": WITH_FLOAT32}]),
    ("nested arrays and data in an array", "sendTaskSchedularTask:", [{"archive": ARRAY}]),
    ("text with escapes", "sendRCMessageWithMsg:", ["q\"b\\ \u00e9\U0001F600 \n\t\u0001\u007f"]),
    ("a URL", "handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:",
     ["https://example.invalid/a?b=c"]),
    ("int32 extremes and a Boolean", "setDockIconStatusWithDockIconStatus:", [-2147483648]),
    ("three kinds in one request", "executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:",
     ["ref-1", "echo \u00e9", False]),
]


class Capture:
    """A service of our own on the privileged path that keeps the raw payload of every request."""

    def __init__(self, name):
        self.name = name
        self.listener = h.unix_listener(h.socket_path(name))
        os.chmod(h.socket_path(name), 0o666)
        self.payloads = queue.Queue()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with client:
                try:
                    header = wire.read_exactly(client, wire.HEADER.size)
                    length = wire.HEADER.unpack(header)[-1]
                    self.payloads.put(wire.read_exactly(client, length))
                except EOFError:
                    pass

    def payload_of(self, selector, arguments):
        """The payload helper-call sends; helper-call may end before this service has read it all."""
        if call(selector, arguments, self.name).returncode != 0:
            return None
        try:
            return self.payloads.get(timeout=30)
        except queue.Empty:
            return None


capture = Capture("test.json-forms")
with h.Recorder(paths) as recorder:
    print("case: every kind from helper-call through the recorder and back", flush=True)
    for what, selector, arguments in CASES:
        run = call(selector, arguments)
        if not checker.check(run.returncode == 0, f"{what}: helper-call: {run.returncode} {run.stderr!r}"):
            continue
        printed = recorder.read_invocation()
        checker.equal(printed["selector"], selector, f"{what}: selector")
        # The recorder prints each argument in the very form helper-call was given it.
        checker.equal(text(printed["arguments"]), text(arguments), f"{what}: printed form")
        # And that line replays: the same request, byte for byte.
        sent = capture.payload_of(selector, arguments)
        replayed = capture.payload_of(selector, printed["arguments"])
        checker.check(sent is not None and sent == replayed, f"{what}: the printed line replays to the same bytes")
        # An archived argument prints as archive-tool dump shows the archive that went over the wire.
        if sent is not None:
            for index, value in enumerate(arguments):
                if isinstance(value, dict) and "archive" in value:
                    wire_archive = plistlib.loads(sent)["arguments"][index]
                    checker.equal(text(dump(wire_archive)), text(printed["arguments"][index]["archive"]),
                                  f"{what}: argument {index + 1} as archive-tool dumps it")

    print("case: numbers from an independent client print as helper-call reads them", flush=True)
    client = wire.connect(h.socket_path())
    client.sendall(wire.frame(wire.ONE_WAY, 1, wire.payload("saveContentInfoWithFileId:version:",
                                                             [math.inf, math.nan])))
    client.sendall(wire.frame(wire.ONE_WAY, 2, wire.payload("saveContentInfoWithFileId:version:",
                                                             [2 ** 64 - 1, -math.inf])))
    client.sendall(wire.frame(wire.ONE_WAY, 3, wire.payload("mouseInput:frame:",
                                                             [wire.dictionary_archive([]), [math.inf, -2.0]])))
    from_python = [recorder.read_invocation()["arguments"] for _ in range(3)]
    client.close()
    checker.equal(text(from_python), text([[{"double": "inf"}, {"double": "nan"}],
                                           [18446744073709551615, {"double": "-inf"}],
                                           [{"archive": EMPTY}, {"width": "inf", "height": -2.0}]]),
                  "special numbers and a size sent by plistlib")
    for arguments in from_python:
        selector = "mouseInput:frame:" if len(arguments) == 2 and "archive" in text(arguments[0]) \
            else "saveContentInfoWithFileId:version:"
        replayed = call(selector, arguments)
        checker.check(replayed.returncode == 0 and text(recorder.read_invocation()["arguments"]) == text(arguments),
                      f"{arguments}: replays through helper-call")


print("case: the same values as replies print in helper-call's form", flush=True)
REPLIES = [
    ("getTotalCountWithFilters:reply:", [{"archive": dump(wire.array_archive([]))}], [math.inf, math.nan, 2 ** 64 - 1, -5],
     [{"double": "inf"}, {"double": "nan"}, 18446744073709551615, -5]),
    ("getAllCategoriesWithReply:", [], [foundation_array()], [{"archive": ARRAY}]),
    ("decryptmanageAppConfigDictionaryWithConfigData:reply:", [{"archive": EMPTY}], [foundation_dictionary()],
     [{"archive": DICTIONARY}]),
    # Data as a reply value takes the form the same bytes have inside an archive.
    ("getAgentLogsWithReply:", [], [b"\x00\x01\xfe\xff bytes"], [DICTIONARY["top"]["root"]["keys"]["NS.objects"][0]]),
]
checker.equal(DICTIONARY["top"]["root"]["keys"]["NS.objects"][0],
              {"data": base64.b64encode(b"\x00\x01\xfe\xff bytes").decode()}, "data inside an archive")
for index, (selector, arguments, values, expected) in enumerate(REPLIES):
    name = f"test.json-reply-{index}"
    path = h.socket_path(name)
    listener = h.unix_listener(path)
    os.chmod(path, 0o666)

    def serve(listener=listener, values=values):
        client, _ = listener.accept()
        with client:
            _, message_id, message = wire.read_frame(client)
            client.sendall(wire.frame(wire.REPLY, message_id, wire.payload(message["selector"], values)))

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    run = call(selector, arguments, name)
    thread.join(10)
    listener.close()
    if checker.check(run.returncode == 0, f"{selector}: {run.returncode} {run.stderr!r}"):
        checker.equal(text(json.loads(run.stdout)), text(expected), f"{selector}: reply form")

capture.listener.close()
checker.finish()
