"""Caller rules through real sockets and real processes: a client program installed setgid to a group made for
the test is admitted by a group rule, while the same program copied without the bit and another program of the
same user are refused; the reference service's rule options and their errors; and the audit entries of what it
served and refused, read from a socket standing in for the journal."""

import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import uuid

import ph_harness as h
import ph_wire as wire

paths = h.setup()
checker = h.Checker()

OPENED = "isEnrolledWithReply:"
CLOSED = "getDockIconStatusWithReply:"
NOBODY = 65534
SERVED_ID = "ff377beb2ed443f8b569f4c50af889e5"
REFUSED_ID = "6addf94560ba4f4981c5231db1756efa"
helper_call = os.path.join(paths.build_dir, "tools", "helper_call", "helper-call")

for tool in ("groupadd", "groupdel", "setpriv"):
    if shutil.which(tool) is None:
        h.skip(f"{tool} is not installed")
linked = subprocess.run(["ldd", helper_call], capture_output=True, text=True).stdout
if "libasan" in linked or "libtsan" in linked:
    h.skip("a sanitizer's runtime ends a set-group-id program (LeakSanitizer: fatal error); "
           "the default build runs this test")


def decode_entry(data):
    """The fields of one native-protocol datagram, checked as the journal reads it."""
    fields = []
    at = 0
    while at < len(data):
        end = min(i for i in (data.find(b"=", at), data.find(b"\n", at)) if i != -1)
        name = data[at:end].decode("ascii")
        assert name and not name.startswith("_") and all(c.isupper() or c.isdigit() or c == "_" for c in name), name
        if data[end:end + 1] == b"=":
            stop = data.index(b"\n", end + 1)
            fields.append((name, data[end + 1:stop]))
            at = stop + 1
        else:
            (length,) = struct.unpack_from("<Q", data, end + 1)
            start = end + 9
            assert data[start + length:start + length + 1] == b"\n"
            fields.append((name, data[start:start + length]))
            at = start + length + 1
    return fields


def as_nobody(argv):
    ids = ["--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups"]
    return subprocess.run(["setpriv"] + ids + argv, capture_output=True, text=True, timeout=30)


# The options' errors, before anything is served.
for argv, code in [
    (["--allow", f"{OPENED}=group:no-such-group-{uuid.uuid4().hex[:8]}"], "ipc.rule.group"),
    (["--allow", f"{OPENED}=all(root"], "ipc.rule.syntax"),
    (["--allow", "noSuchOperation:=root"], "ipc.interface.selector"),
    (["--allow", f"{OPENED}=root", "--allow", f"{OPENED}=any-user"], "ipc.rule.duplicate"),
    (["--rules", "/nonexistent/caller-rules"], "input.open"),
]:
    result = subprocess.run([paths.recorder] + argv, capture_output=True, text=True, timeout=20)
    checker.equal(result.returncode, 2, f"{argv}: exit status")
    checker.check(code in result.stderr, f"{argv}: {code} expected in {result.stderr!r}")

group = f"ph-test-{uuid.uuid4().hex[:8]}"
workdir = tempfile.mkdtemp(prefix="ph-caller-rules-")
journal_path = os.path.join(workdir, "journal.sock")
journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
journal.bind(journal_path)
journal.settimeout(5)
h.must(["groupadd", group], "making the test group")
try:
    os.chmod(workdir, 0o755)
    setgid_client = os.path.join(workdir, "setgid-client")
    plain_client = os.path.join(workdir, "plain-client")
    shutil.copy(helper_call, setgid_client)
    shutil.copy(helper_call, plain_client)
    h.must(["chgrp", group, setgid_client], "giving the client to the group")
    os.chmod(setgid_client, 0o2755)
    os.chmod(plain_client, 0o755)
    rules = os.path.join(workdir, "caller-rules")
    with open(rules, "w", encoding="utf-8") as f:
        f.write(f"# written by the test\n{OPENED} = group:{group}\n")

    with h.Recorder(paths, extra=["--rules", rules, "--journal-socket", journal_path]) as recorder:
        admitted = as_nobody([setgid_client, OPENED])
        checker.equal(admitted.returncode, 0, f"setgid client: exit status ({admitted.stderr.strip()})")
        checker.equal(json.loads(admitted.stdout or "null"), [True], "setgid client: the reply")
        refused = as_nobody([setgid_client, CLOSED])
        checker.check(refused.returncode != 0, "setgid client: an operation not opened to the group is refused")
        copied = as_nobody([plain_client, OPENED])
        checker.check(copied.returncode != 0, f"the copy without the bit is refused: {copied.stdout!r}")

        # Another program of the same user, speaking the protocol itself.
        script = ("import socket,sys,ph_wire as w\n"
                  "s=w.connect(sys.argv[1]);s.settimeout(5)\n"
                  "try:\n"
                  "  s.sendall(w.frame(w.EXPECTING_REPLY,1,w.payload(sys.argv[2],[])))\n"
                  "  print('closed' if s.recv(1)==b'' else 'answered')\n"
                  "except (ConnectionResetError, BrokenPipeError):\n"
                  "  print('closed')\n")
        # The checkout may be where that user cannot read (a home folder, a 0700 temporary folder): the
        # module goes beside the clients.
        env_dir = os.path.join(workdir, "python")
        os.makedirs(env_dir)
        os.chmod(env_dir, 0o755)
        shutil.copy(os.path.abspath(wire.__file__), env_dir)
        os.chmod(os.path.join(env_dir, os.path.basename(wire.__file__)), 0o644)
        other = subprocess.run(["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
                                "env", f"PYTHONPATH={env_dir}", "python3", "-c", script, h.socket_path(), OPENED],
                               capture_output=True, text=True, timeout=30)
        checker.equal(other.stdout.strip(), "closed", f"another program of the user: {other.stderr.strip()}")
        shown = []
        try:
            while True:
                shown.append(recorder.read_invocation(timeout=1)["selector"])
        except TimeoutError:
            pass
        checker.equal(shown, [OPENED], "what the recorder served")
        checker.check(any(f"{CLOSED} is open to service-user, not to uid {NOBODY}" in note for note in recorder.notes),
                      f"the refusal's line names the rule: {recorder.notes}")

    entries = []
    try:
        while True:
            entries.append(dict(decode_entry(journal.recv(1 << 20))))
    except socket.timeout:
        pass
    served = [e for e in entries if e.get("MESSAGE_ID") == SERVED_ID.encode()]
    refused_entries = [e for e in entries if e.get("MESSAGE_ID") == REFUSED_ID.encode()]
    checker.equal(len(served), 1, "one served entry")
    if served:
        entry = served[0]
        checker.equal(entry.get("AUDIT_OPERATION"), OPENED.encode(), "served: operation")
        checker.equal(entry.get("AUDIT_CALLER_UID"), str(NOBODY).encode(), "served: uid")
        checker.equal(entry.get("AUDIT_RULE"), f"group:{group}".encode(), "served: the rule that admitted")
        checker.check(entry.get("AUDIT_CALLER_GID") not in (None, str(NOBODY).encode()), "served: the setgid gid")
        checker.check(entry.get("AUDIT_HANDLER_USEC", b"").isdigit(), "served: the handler's time")
        checker.equal(entry.get("AUDIT_CALLER_COMM"), b"setgid-client", "served: the command name read at accept")
    checker.check(any(e.get("AUDIT_OPERATION") == CLOSED.encode() and
                      e.get("AUDIT_RULE") == b"service-user" for e in refused_entries),
                  f"the refused call names its operation and rule: {refused_entries}")
finally:
    subprocess.run(["groupdel", group], capture_output=True)
    shutil.rmtree(workdir, ignore_errors=True)

checker.finish()
