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

    client.close()
    checker.equal(recorder.stop(), [], "nothing else printed")

checker.finish()
