"""helper-service-recorder spoken to by an independent client (Python's plistlib and the documented frame
layout): the JSON line of each request, the fixed replies, and requests that do not fit the interface."""

import plistlib

import ph_harness as h
import ph_wire as wire

paths = h.setup()
checker = h.Checker()

ONE_WAY_CASES = [
    ("sendRCMessageWithMsg:", ["hi \"there\"\n\t\\ \u00e9\U0001F600"], ["hi \"there\"\n\t\\ \u00e9\U0001F600"]),
    ("setDockIconStatusWithDockIconStatus:", [-2147483648], [-2147483648]),
    ("acceptUnverfiedConnectionToNorvaneWithAccept:", [True], [True]),
    ("markAllMessageAsRead", [], []),
    ("handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:", ["https://example.invalid/a?b=c"],
     ["https://example.invalid/a?b=c"]),
    ("saveContentInfoWithFileId:version:", [9007199254740993, 2.5], [9007199254740993, 2.5]),
    ("sendTaskSchedularTask:", [wire.array_archive(["first", "second"])],
     [{"archive": {"top": {"root": {"class": "NSArray", "classes": ["NSArray", "NSObject"],
                                    "keys": {"NS.objects": ["first", "second"]}}}}}]),
    ("mouseInput:frame:", [wire.dictionary_archive([("x", "1")]), [1.5, -2.25]],
     [{"archive": {"top": {"root": {"class": "NSDictionary", "classes": ["NSDictionary", "NSObject"],
                                    "keys": {"NS.keys": ["x"], "NS.objects": ["1"]}}}}},
      {"width": 1.5, "height": -2.25}]),
    # A record, archived here by hand; its password is not shown.
    ("doAuthenticationWithAuthData:", [wire.keyed_archive([
        {"$class": plistlib.UID(2), "passwordKey": plistlib.UID(3), "usernameKey": plistlib.UID(4)},
        {"$classname": "AuthData", "$classes": ["AuthData", "NSObject"]}, "s3cret", "alice"])],
     [{"archive": {"top": {"root": {"class": "AuthData", "classes": ["AuthData", "NSObject"],
                                    "keys": {"passwordKey": {"redacted": True}, "usernameKey": "alice"}}}}}]),
    ("executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:", ["ref", "echo hi", False],
     ["ref", "echo hi", False]),
]

REPLY_CASES = [
    ("isEnrolledWithReply:", [], [True]),
    ("getDockIconStatusWithReply:", [], [32]),
    ("getRCUnreadMessagesCountWithReply:", [], [64]),
    ("getTotalCountWithFilters:reply:", [wire.array_archive([])], [1, 2, 3, 4]),
    ("grabScreenShot:", [], [b"\x89PNG\r\n\x1a\n"]),
    ("getEnrollmentDetail:appleScript:reply:", [True, False], ["reply 1", "reply 2"]),
    ("getContentLibraryPathWithReply:", [], ["reply 1"]),
    ("getAgentLogsWithReply:", [], [b"recorded"]),
]

with h.Recorder(paths) as recorder:
    client = wire.connect(h.socket_path())
    client.settimeout(10)
    message_id = 0

    for selector, arguments, shown in ONE_WAY_CASES:
        print(f"case: {selector}", flush=True)
        message_id += 1
        client.sendall(wire.frame(wire.ONE_WAY, message_id, wire.payload(selector, arguments)))
        try:
            line = recorder.read_invocation()
        except (TimeoutError, EOFError) as error:
            checker.check(False, f"{selector}: nothing printed ({error})")
            continue
        checker.equal(line, {"selector": selector, "arguments": shown}, f"{selector}: printed line")

    print("case: requests that do not fit are dropped, the connection stays", flush=True)
    for bad_selector, arguments in [("restartAppLaunchNotificaiton", []),  # wrong case
                                    ("setDockIconStatusWithDockIconStatus:", [2 ** 40]),  # not a 32-bit integer
                                    ("sendRCMessageWithMsg:", [1])]:  # a number where text is declared
        message_id += 1
        client.sendall(wire.frame(wire.ONE_WAY, message_id, wire.payload(bad_selector, arguments)))
    message_id += 1
    client.sendall(wire.frame(wire.ONE_WAY, message_id, wire.payload("restartApp", [])))
    checker.equal(recorder.read_invocation(), {"selector": "restartApp", "arguments": []},
                  "only the request that fits is printed")

    for selector, arguments, expected in REPLY_CASES:
        print(f"case: {selector}", flush=True)
        message_id += 1
        client.sendall(wire.frame(wire.EXPECTING_REPLY, message_id, wire.payload(selector, arguments)))
        printed = recorder.read_invocation()
        checker.equal(printed["selector"], selector, f"{selector}: printed")
        kind, reply_id, reply = wire.read_frame(client)
        checker.equal((kind, reply_id), (wire.REPLY, message_id), f"{selector}: reply frame")
        checker.equal(reply.get("selector"), selector, f"{selector}: reply names its request")
        checker.equal(reply.get("arguments"), expected, f"{selector}: reply values")

    print("case: a record reply is a keyed archive of its class", flush=True)
    message_id += 1
    client.sendall(wire.frame(wire.EXPECTING_REPLY, message_id, wire.payload("getSupportInfoWithReply:", [])))
    recorder.read_invocation()
    _, _, reply = wire.read_frame(client)
    archive = plistlib.loads(reply["arguments"][0])
    checker.equal(archive["$archiver"], "NSKeyedArchiver", "record reply: archiver")
    root = archive["$objects"][archive["$top"]["root"].data]
    class_dictionary = archive["$objects"][root["$class"].data]
    checker.equal(class_dictionary["$classname"], "SupportInfo", "record reply: class")
    checker.equal(archive["$objects"][root["companyKey"].data], "Recorder Support", "record reply: company")

    # Requests expecting a reply that the service cannot serve: answered with an error frame when the client
    # says it reads them, else by the end of the connection once what it was owed is written.
    UNSERVABLE = [
        ("an unknown operation", "noSuchOperationWithReply:", [], 1),
        ("arguments of the wrong kinds", "getTotalCountWithFilters:reply:", [1], 2),
        ("a one-way operation sent expecting a reply", "restartApp", [], 2),
        ("an archive of a class the service does not know", "getTotalCountWithFilters:reply:",
         [wire.keyed_archive([{"$class": plistlib.UID(2)},
                              {"$classname": "NoSuchRecord", "$classes": ["NoSuchRecord", "NSObject"]}])], 3),
    ]
    for what, selector, arguments, code in UNSERVABLE:
        print(f"case: {what}, from a client that reads error frames", flush=True)
        message_id += 1
        client.sendall(wire.frame(wire.EXPECTING_REPLY, message_id, wire.payload(selector, arguments, 2)))
        kind, error_id, error = wire.read_frame(client)
        checker.equal((kind, error_id, error.get("code")), (wire.ERROR, message_id, code), f"{what}: error frame")
        checker.check(isinstance(error.get("reason"), str) and error["reason"], f"{what}: a reason ({error})")
        print(f"case: {what}, from a client that reads none", flush=True)
        old = wire.connect(h.socket_path())
        old.settimeout(10)
        old.sendall(wire.frame(wire.EXPECTING_REPLY, 1, wire.payload("isEnrolledWithReply:", [])) +
                    wire.frame(wire.EXPECTING_REPLY, 2, wire.payload(selector, arguments)) +
                    wire.frame(wire.EXPECTING_REPLY, 3, wire.payload("isEnrolledWithReply:", [])))
        recorder.read_invocation()
        kind, reply_id, _ = wire.read_frame(old)
        checker.equal((kind, reply_id), (wire.REPLY, 1), f"{what}: the reply owed before")
        try:
            wire.read_frame(old)
            checker.check(False, f"{what}: a frame after the unservable request")
        except (EOFError, ConnectionResetError):
            # The connection ends (reset when the request after was still unread): the client's calls
            # settle through its interruption.
            pass
        old.close()

    print("case: a describe request", flush=True)
    message_id += 1
    client.sendall(wire.frame(wire.DESCRIBE, message_id, b""))
    kind, reply_id, described = wire.read_frame(client)
    checker.equal((kind, reply_id, described.get("interface"), described.get("protocolVersion")),
                  (wire.REPLY, message_id, "HelperProtocol", 2), "describe: the answer")
    selectors = {operation["selector"]: operation["oneWay"] for operation in described.get("operations", [])}
    checker.equal((len(selectors), selectors.get("isEnrolledWithReply:"), selectors.get("restartApp")),
                  (69, False, True), "describe: the 69 operations")

    client.close()
    checker.equal(recorder.stop(), [], "nothing else printed")

checker.finish()
