"""helper-call run as a program against the real helper-service-recorder on the privileged path, against
independent services written here with plistlib and the documented frame layout (to see exactly what arrives,
to answer wrongly, or not at all), and as another user; every exit status. Also --help and --version of every
program, and payload-helper's rule for them."""

import base64
import json
import os
import plistlib
import socket
import subprocess
import tempfile
import threading
import time

import ph_harness as h
import ph_wire as wire

paths = h.setup()
checker = h.Checker()
CALL = os.path.join(paths.build_dir, "tools", "helper_call", "helper-call")
ARCHIVE_TOOL = os.path.join(paths.build_dir, "tools", "archive_tool", "archive-tool")


class Run:
    def __init__(self, completed, elapsed):
        self.code = completed.returncode
        self.out = completed.stdout.decode("utf-8", "replace")
        self.err = completed.stderr.decode("utf-8", "replace")
        self.elapsed = elapsed

    def json(self):
        return json.loads(self.out)


def call(*argv, stdin=None, env=None, prefix=(), timeout=60):
    started = time.monotonic()
    completed = subprocess.run(list(prefix) + [CALL] + list(argv), input=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=timeout, env=env)
    return Run(completed, time.monotonic() - started)


def archive_form(cls, keys, classes=None):
    return {"top": {"root": {"class": cls, "classes": classes or [cls, "NSObject"], "keys": keys}}}


ARRAY_AB = archive_form("NSArray", {"NS.objects": ["a", "b"]})
AUTH = archive_form("AuthData", {"passwordKey": "s3cret", "usernameKey": "alice"})
UNICODE = "hi \"there\"\n\t\\ \u00e9\U0001F600"

# (selector, argument words, what the recorder prints)
ONE_WAY = [
    ("sendRCMessageWithMsg:", [json.dumps(UNICODE)], [UNICODE]),
    ("setDockIconStatusWithDockIconStatus:", ["-2147483648"], [-2147483648]),
    ("acceptUnverfiedConnectionToNorvaneWithAccept:", ["true"], [True]),
    ("markAllMessageAsRead", [], []),
    ("handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:", ['"https://example.invalid/a?b=c"'],
     ["https://example.invalid/a?b=c"]),
    ("saveContentInfoWithFileId:version:", ["18446744073709551615", "2.5"], [18446744073709551615, 2.5]),
    ("sendTaskSchedularTask:", [json.dumps({"archive": ARRAY_AB})], [{"archive": ARRAY_AB}]),
    ("mouseInput:frame:", [json.dumps(archive_form("NSDictionary", {"NS.keys": ["x"], "NS.objects": ["1"]})),
                           '{"height": -2.25, "width": 1}'],
     [{"archive": archive_form("NSDictionary", {"NS.keys": ["x"], "NS.objects": ["1"]})},
      {"width": 1.0, "height": -2.25}]),
    ("executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:", ['"ref"', '"--help"', "false"],
     ["ref", "--help", False]),
]

with h.Recorder(paths) as recorder:
    for selector, words, printed in ONE_WAY:
        print(f"case: one-way {selector}", flush=True)
        run = call(selector, *words)
        checker.check(run.code == 0 and run.out == "" and run.err == "", f"{selector}: {run.code} {run.err!r}")
        checker.equal(recorder.read_invocation(), {"selector": selector, "arguments": printed}, f"{selector} line")

    print("case: a record from standard input (--arguments -)", flush=True)
    run = call("--arguments", "-", "doAuthenticationWithAuthData:", stdin=json.dumps([AUTH]).encode())
    checker.check(run.code == 0, f"record argument: {run.code} {run.err}")
    line = recorder.read_invocation()
    checker.equal(line["arguments"][0]["archive"]["top"]["root"]["keys"],
                  {"passwordKey": {"redacted": True}, "usernameKey": "alice"}, "the recorder got the AuthData")

    print("case: replies", flush=True)
    REPLIES = [
        ("getTotalCountWithFilters:reply:", [json.dumps(archive_form("NSArray", {"NS.objects": []}))], [1, 2, 3, 4]),
        ("getEnrollmentDetail:appleScript:reply:", ["true", "false"], ["reply 1", "reply 2"]),
        ("grabScreenShot:", [], [{"data": base64.b64encode(b"\x89PNG\r\n\x1a\n").decode()}]),
        ("getDockIconStatusWithReply:", [], [32]),
        ("getRCUnreadMessagesCountWithReply:", [], [64]),
        ("isEnrolledWithReply:", [], [True]),
        ("getAllCategoriesWithReply:", [], [{"archive": archive_form("NSArray", {"NS.objects": ["recorded"]})}]),
    ]
    for selector, words, expected in REPLIES:
        run = call(selector, *words)
        checker.check(run.code == 0 and run.err == "", f"{selector}: {run.code} {run.err!r}")
        if run.code == 0:
            checker.equal(run.json(), expected, f"{selector} reply")
        checker.equal(recorder.read_invocation()["selector"], selector, f"{selector} reached the recorder")

    print("case: a record reply, shown as archive-tool dumps it", flush=True)
    run = call("getSupportInfoWithReply:")
    if checker.check(run.code == 0, f"getSupportInfoWithReply: {run.code} {run.err}"):
        reply = run.json()
        root = reply[0]["archive"]["top"]["root"]
        checker.equal((root["class"], root["keys"]["companyKey"], root["keys"]["phoneKey"], root["keys"]["logoLocKey"]),
                      ("SupportInfo", "Recorder Support", "+1 555 0100", None), "SupportInfo fields")
        checker.equal(root["keys"]["acceptedDateKey"]["keys"]["NS.time"], {"plain": {"double": 700000000.0}},
                      "accepted date")
        # The archive-tool builds the very archive back from the form: the two tools share it.
        built = subprocess.run([ARCHIVE_TOOL, "build", "-"], input=json.dumps(reply[0]["archive"]).encode(),
                               stdout=subprocess.PIPE)
        checker.check(built.returncode == 0 and plistlib.loads(built.stdout)["$top"]["root"] == plistlib.UID(1),
                      "the reply's form builds with archive-tool")
    recorder.read_invocation()
    run = call("getContentInfoByFileIdWithFileId:version:reply:", "7", '{"float32": 0.5}')
    checker.check(run.code == 0 and run.json()[0]["archive"]["top"]["root"]["keys"]["fileId"] == 7,
                  f"ContentFileInfo reply: {run.code} {run.err}")
    checker.equal(recorder.read_invocation()["arguments"], [7, {"float32": 0.5}], "number arguments as sent")

    print("case: arguments that do not fit are refused before anything is sent", flush=True)
    AUTH_AS_MESSAGE = archive_form("NVMessage", {})
    REFUSED = [
        (2, ["sendrcmessagewithmsg:", '"x"'], "did you mean sendRCMessageWithMsg:?"),
        (2, ["markAllMessageAsRead:"], "did you mean markAllMessageAsRead?"),
        (2, ["noSuchOperation"], "unknown selector"),
        (3, ["sendRCMessageWithMsg:"], "takes 1 argument (string), 0 given"),
        (3, ["markAllMessageAsRead", "1"], "takes 0 arguments, 1 given"),
        (3, ["sendRCMessageWithMsg:", "hello"], "JSON quotes"),
        (3, ["sendRCMessageWithMsg:", "1"], "(string) takes a JSON string"),
        (3, ["setDockIconStatusWithDockIconStatus:", "2147483648"], "from -2147483648 to 2147483647"),
        (3, ["acceptUnverfiedConnectionToNorvaneWithAccept:", '"true"'], "true or false"),
        (3, ["saveContentInfoWithFileId:version:", "1", '{"float32": 1e39}'], "float32"),
        (3, ["mouseInput:frame:", json.dumps({"archive": ARRAY_AB}), '{"width": 1}'], "height"),
        (3, ["mouseInput:frame:", json.dumps({"archive": ARRAY_AB}), '{"width": 1, "height": 2}'],
         "would refuse"),
        (3, ["doAuthenticationWithAuthData:", json.dumps(AUTH_AS_MESSAGE)], "would refuse"),
        (3, ["doAuthenticationWithAuthData:", '{"top": {"root": {"class": "AuthData", "keys": {"k": 1.5}}}}'],
         "build.form"),
        (3, ["--arguments", "/nonexistent/args.json", "isEnrolledWithReply:"], "input.open"),
        (64, [], "no SELECTOR"),
        (64, ["--bogus", "isEnrolledWithReply:"], "unknown option"),
        (64, ["--timeout", "0", "isEnrolledWithReply:"], "--timeout"),
        (64, ["--arguments", "-", "sendRCMessageWithMsg:", '"x"'], "not both"),
        (64, ["--user", "--base", "/tmp", "isEnrolledWithReply:"], "--base"),
    ]
    for status, words, text in REFUSED:
        run = call(*words)
        checker.check(run.code == status and text in run.err and run.out == "" and "s3cret" not in run.err,
                      f"{words}: expected {status} with {text!r}, got {run.code} {run.err!r}")
    call("restartApp")
    checker.equal(recorder.read_invocation(), {"selector": "restartApp", "arguments": []},
                  "nothing of the refused calls reached the service")

    print("case: a user the service refuses (a second user, uid 65534)", flush=True)
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    run = call("isEnrolledWithReply:", prefix=nobody)
    checker.check(run.code == 4 and "closed the connection" in run.err and run.out == "",
                  f"refused user: {run.code} {run.err!r}")

print("case: the service is missing", flush=True)
for words in (["isEnrolledWithReply:"], ["restartApp"], ["--name", "no.such.service", "restartApp"],
              ["--name", "../etc", "restartApp"]):
    run = call(*words)
    checker.check(run.code == 4 and "cannot be reached" in run.err, f"{words}: {run.code} {run.err!r}")


def serve(name, behaviour):
    """An independent service on the privileged path: accepts one client and hands it to `behaviour`."""
    path = h.socket_path(name)
    listener = h.unix_listener(path)
    os.chmod(path, 0o666)
    result = {}

    def accept():
        client, _ = listener.accept()
        try:
            behaviour(client, result)
        finally:
            result["done"] = True

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    return listener, thread, result


def read_and_keep(client, result):
    result["frame"] = wire.read_frame(client)
    time.sleep(0.5)
    client.close()


print("case: what arrives on the wire (plistlib reads it)", flush=True)
listener, thread, seen = serve("test.wire", read_and_keep)
run = call("--name", "test.wire", "--arguments", "-", "doAuthenticationWithAuthData:",
           stdin=json.dumps([AUTH]).encode())
thread.join(10)
listener.close()
checker.check(run.code == 0, f"one-way to the wire service: {run.code} {run.err}")
if checker.check("frame" in seen, "a frame arrived"):
    kind, _, message = seen["frame"]
    archive = plistlib.loads(message["arguments"][0])
    objects = archive["$objects"]
    root = objects[archive["$top"]["root"].data]
    checker.equal((kind, message["selector"], objects[root["passwordKey"].data], objects[root["usernameKey"].data],
                   objects[root["$class"].data]["$classname"]),
                  (wire.ONE_WAY, "doAuthenticationWithAuthData:", "s3cret", "alice", "AuthData"),
                  "the AuthData as plistlib reads it")


def reply_wrongly(client, result):
    kind, message_id, message = wire.read_frame(client)
    client.sendall(wire.frame(wire.REPLY, message_id, wire.payload(message["selector"], ["not a Boolean"])))
    time.sleep(1)
    client.close()


print("case: a reply that does not fit", flush=True)
listener, thread, _ = serve("test.wrong", reply_wrongly)
run = call("--name", "test.wrong", "isEnrolledWithReply:")
thread.join(10)
listener.close()
checker.check(run.code == 6 and run.out == "", f"invalid reply: {run.code} {run.err!r}")


def never_reply(client, result):
    wire.read_frame(client)
    time.sleep(5)
    client.close()


print("case: no reply within the timeout", flush=True)
listener, thread, _ = serve("test.silent", never_reply)
run = call("--name", "test.silent", "--timeout", "0.5", "isEnrolledWithReply:")
checker.check(run.code == 5 and "within the timeout" in run.err and run.elapsed < 4,
              f"timeout: {run.code} {run.elapsed:.2f}s {run.err!r}")
thread.join(10)
listener.close()


def refuse_unknown(client, result):
    """A version-2 service that does not know the operation: an error frame, and only to a client that said
    it reads them."""
    kind, message_id, message = wire.read_frame(client)
    result["request"] = (kind, message.get("protocolVersion"))
    if message.get("protocolVersion", 1) >= 2:
        client.sendall(wire.frame(wire.ERROR, message_id, wire.error_payload(1, "no such operation here")))
    time.sleep(1)
    client.close()


print("case: a service that cannot serve the request answers with an error frame", flush=True)
listener, thread, seen = serve("test.refusing", refuse_unknown)
run = call("--name", "test.refusing", "isEnrolledWithReply:")
thread.join(10)
listener.close()
checker.equal(seen.get("request"), (wire.EXPECTING_REPLY, 2), "the request says it reads error frames")
checker.check(run.code == 7 and "isEnrolledWithReply:" in run.err and "unknown-operation" in run.err and
              "no such operation here" in run.err and run.elapsed < 4,
              f"refused: {run.code} {run.elapsed:.2f}s {run.err!r}")


def first_protocol(client, result):
    """A version-1 service: a frame kind it does not know ends the connection, as its header check does."""
    kind, _, _ = wire.read_frame(client)
    result["kind"] = kind
    client.close()


def describing(client, result):
    kind, message_id, _ = wire.read_frame(client)
    result["kind"] = kind
    description = {"interface": "HelperProtocol", "protocolVersion": 2,
                   "operations": [{"selector": "isEnrolledWithReply:", "oneWay": False},
                                  {"selector": "newerOperation:", "oneWay": True}]}
    client.sendall(wire.frame(wire.REPLY, message_id, plistlib.dumps(description, fmt=plistlib.FMT_BINARY)))
    time.sleep(0.5)
    client.close()


print("case: --describe", flush=True)
listener, thread, seen = serve("test.describing", describing)
run = call("--name", "test.describing", "--describe")
thread.join(10)
listener.close()
checker.equal(seen.get("kind"), wire.DESCRIBE, "a describe request was sent")
if checker.check(run.code == 0, f"--describe: {run.code} {run.err!r}"):
    described = json.loads(run.out)
    checker.equal((described["interface"], described["protocolVersion"], described["unknownHere"]),
                  ("HelperProtocol", 2, ["newerOperation:"]), "the description as printed")
    checker.check("isEnrolledWithReply:" not in described["notServed"] and
                  "getSupportInfoWithReply:" in described["notServed"], f"not served: {described['notServed']}")
listener, thread, seen = serve("test.first-protocol", first_protocol)
run = call("--name", "test.first-protocol", "--describe")
thread.join(10)
listener.close()
checker.check(run.code == 4 and "predates" in run.err and run.elapsed < 4,
              f"--describe of a version-1 service: {run.code} {run.elapsed:.2f}s {run.err!r}")


print("case: a service that accepts no connection (its backlog full)", flush=True)
# Connecting then blocks, as a write to a service that reads nothing does once the socket buffer is full:
# the deadline covers the whole call, not only the wait for a reply.
path = h.socket_path("test.deaf")
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
os.chmod(path, 0o666)
listener.listen(0)
fillers = []
for _ in range(4):
    filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    filler.setblocking(False)
    try:
        filler.connect(path)
    except BlockingIOError:
        pass
    fillers.append(filler)
run = call("--name", "test.deaf", "--timeout", "1", "restartApp")
checker.check(run.code == 5 and "could not be written" in run.err and run.elapsed < 4,
              f"blocked connect: {run.code} {run.elapsed:.2f}s {run.err!r}")
for filler in fillers:
    filler.close()
listener.close()

print("case: a per-user service (--user)", flush=True)
runtime = tempfile.mkdtemp(prefix="ph-runtime-")
os.chmod(runtime, 0o700)
user_env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
user_recorder = subprocess.Popen([paths.recorder, "--user", "--name", "test.user"], env=user_env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
try:
    started = user_recorder.stderr.readline().decode()
    checker.check(os.path.join(runtime, "xpc", "test.user") in started, f"user recorder: {started!r}")
    run = call("--user", "--name", "test.user", "isEnrolledWithReply:", env=user_env)
    checker.check(run.code == 0 and run.json() == [True], f"--user call: {run.code} {run.err!r}")
    run = call("--name", "test.user", "isEnrolledWithReply:", env=user_env)
    checker.check(run.code == 4, f"the same name is not a system-wide service: {run.code}")
finally:
    user_recorder.terminate()
    user_recorder.wait(10)

print("case: --list", flush=True)
run = call("--list")
lines = run.out.splitlines()
checker.check(run.code == 0 and len(lines) == 69 and
              "getTotalCountWithFilters:reply: (array) -> (number, number, number, number)" in lines and
              "restartApp () -> one-way" in lines, f"--list: {run.code} {lines[:3]}")

print("case: --help and --version of every program", flush=True)
PROGRAMS = [(CALL, "helper-call"), (ARCHIVE_TOOL, "archive-tool"), (paths.recorder, "helper-service-recorder"),
            (paths.helper, "payload-helper"),
            (os.path.join(paths.build_dir, "tools", "payload_task", "payload-task"), "payload-task")]
version = None
for program, name in PROGRAMS:
    shown_version = subprocess.run([program, "--version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    words = shown_version.stdout.decode().split()
    checker.check(shown_version.returncode == 0 and len(words) == 2 and words[0] == name and
                  shown_version.stderr == b"", f"{name} --version: {shown_version}")
    version = version or (words[1] if len(words) == 2 else None)
    checker.check(len(words) == 2 and words[1] == version, f"{name}: one version for all programs")
    helped = subprocess.run([program, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    checker.check(helped.returncode == 0 and helped.stdout.startswith(b"usage: " + name.encode()),
                  f"{name} --help: {helped}")
with open(os.path.join(paths.source_dir, "CMakeLists.txt")) as f:
    checker.check(f"VERSION {version} " in f.read(), f"the version {version} is the project's")

print("case: payload-helper answers only a lone --help or --version; a task holding them is delivered", flush=True)
with h.Recorder(paths) as recorder:
    for argv in (["payload-helper", "--help"], ["payload-helper", "--version"]):
        run = h.run_helper(paths, argv)
        checker.check(run.returncode == 0 and h.INVALID_ARGS_LINE not in run.lines, f"{argv}: {run.lines}")
    for argv in (["payload-helper", "--help", "--help", "--version", "true"],
                 ["payload-helper", "job", "--help", "--version", "true", "--help"]):
        run = h.run_helper(paths, argv)
        checker.check(run.returncode == 0 and h.CALLED_LINE in run.lines, f"{argv}: {run.lines}")
        checker.equal(recorder.read_invocation(), {"selector": h.EXECUTE_SELECTOR,
                                                   "arguments": [argv[3], argv[2], True]}, f"{argv} delivered")
    run = h.run_helper(paths, ["payload-helper", "--help", "x"])
    checker.check(h.INVALID_ARGS_LINE in run.lines, "two arguments are a short list, not a question")
    run = h.run_helper(paths, ["payload-helper", "restartApp"])
    checker.check(h.INVALID_ARGS_LINE in run.lines, "one other argument is a short list")
    checker.equal(recorder.stop(), [], "nothing else was sent")

checker.finish()
