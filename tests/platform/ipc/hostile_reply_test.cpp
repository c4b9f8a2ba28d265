// A client decoding a hostile reply: a service that names one long text from thousands of `$objects` entries
// must not make the client build thousands of copies, and a reply that fails its decode reaches the error
// handler instead of the reply handler.
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "platform/values/array.h"
#include "platform/values/string.h"
#include "tests/platform/archive/archive_test_support.h"
#include "tests/support/fake_transport.h"
#include "tests/support/peak_memory.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

using namespace platform;
using namespace platform::ipc;

// A reply payload for `selector` whose one argument is the archive `archive`, as a service writes it.
std::vector<std::byte> replyFrame(std::uint64_t id, std::string_view selector,
                                  const std::vector<std::byte>& archive) {
    plist::DocumentBuilder builder;
    const auto arguments = builder.addArray(std::vector<plist::ObjectIndex>{builder.addData(archive)});
    const std::vector<plist::ObjectIndex> keys{builder.addString("selector"), builder.addString("arguments")};
    const std::vector<plist::ObjectIndex> values{builder.addString(selector), arguments};
    builder.setRoot(builder.addDictionary(keys, values));
    auto document = builder.finish();
    EXPECT_TRUE(document.hasValue());
    auto frame = encodeFrame(FrameKind::Reply, id, plist::writeBinaryPlist(*document));
    EXPECT_TRUE(frame.hasValue());
    return *frame;
}

// An NSArray of `count` distinct UIDs, every one naming one text of `length` characters.
std::vector<std::byte> aliasedTextArray(std::size_t count, std::size_t length) {
    archive_test::ArchiveSketch sketch;
    const std::uint32_t arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    const auto shared = sketch.string(std::string(length, 'r'));
    std::vector<plist::ObjectIndex> elements;
    for (std::size_t i = 0; i < count; ++i) {
        elements.push_back(sketch.uid(sketch.add(shared)));
    }
    sketch.setRootUid(sketch.addObject(arrayClass, {{"NS.objects", sketch.builder().addArray(elements)}}));
    return sketch.bytes();
}

// Reads its "labels" as a list of texts, as records read theirs.
class Labels : public Object {
public:
    static constexpr std::string_view runtimeClassName = "Labels";
    static bool supportsSecureCoding() { return true; }
    std::string_view className() const override { return runtimeClassName; }
    static Ref<Labels> initWithCoder(KeyedUnarchiver& coder) {
        auto labels = makeRef<Labels>();
        labels->labels = coder.decodeStringArrayValue("labels");
        return labels;
    }
    std::optional<std::vector<String>> labels;
};

std::shared_ptr<const ClassRegistry> registryWithLabels() {
    auto registry = std::make_shared<ClassRegistry>();
    EXPECT_TRUE(registerPlatformClasses(*registry));
    EXPECT_TRUE(registry->registerClass<Labels>());
    return registry;
}

// A client of one operation, listWithReply:, which answers one value of type `replyType`.
struct ListClient {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    Ref<XpcConnection> connection;

    explicit ListClient(ValueType replyType = ValueType::array()) {
        const std::vector<ValueType> replies{std::move(replyType)};
        auto interface =
            RemoteInterface::create("Lists", {RemoteOperation{"listWithReply:", {}, replies, false}});
        EXPECT_TRUE(interface.hasValue());
        ConnectionSetup setup;
        setup.registry = registryWithLabels();
        setup.transport = std::make_unique<FakeTransport>(service);
        setup.directories = ServiceDirectories::underBase("/base", "");
        connection = XpcConnection::create("com.example.lists", XpcConnection::kPrivileged, std::move(setup));
        connection->setRemoteObjectInterface(std::make_shared<const RemoteInterface>(std::move(*interface)));
        connection->resume();
    }
    ~ListClient() {
        connection->invalidate();
        connection->drainQueue();
    }

    // Asks for the list, the service answering with `archive`; the object received, or the error's text.
    std::pair<Ref<Object>, std::string> ask(std::vector<std::byte> archive) {
        service->setResponder([archive = std::move(archive)](const Frame& frame, FakeService& svc) {
            svc.sendToClient(replyFrame(frame.header.messageId, "listWithReply:", archive));
        });
        Ref<Object> received;
        std::string failure;
        auto proxy = connection->remoteObjectProxyWithErrorHandler(
            [&](const XpcError& error) { failure = error.debugDescription(); });
        EXPECT_TRUE(proxy
                        ->sendWithReply("listWithReply:", {},
                                        [&](std::vector<Argument> values) {
                                            received = std::get<Ref<Object>>(values.at(0));
                                        })
                        .hasValue());
        connection->drainQueue();
        return {received, failure};
    }
};

TEST(HostileReply, AliasesOfOneLongTextAreDecodedAsOneText) {
    ListClient client;
    // 2,000 copies of 120,000 characters would be 240 MB; the frame is under 200 KB.
    Ref<Object> object;
    std::string failure;
    const std::uint64_t growth =
        test::peakGrowth([&] { std::tie(object, failure) = client.ask(aliasedTextArray(2'000, 120'000)); });
    const auto array = refCast<Array>(object);
    ASSERT_TRUE(array) << failure;
    ASSERT_EQ(array->count(), 2'000U);
    EXPECT_EQ(refCast<String>(array->objects()[1999])->utf8().size(), 120'000U);
    for (const auto& element : *array) {
        ASSERT_EQ(element.get(), array->objects()[0].get());
    }
    EXPECT_LT(growth, std::uint64_t{24} << 20);
}

TEST(HostileReply, AReplyOverTheDecodeBudgetGoesToTheErrorHandler) {
    // A record whose list of texts names one 100,000-character text 2,000 times: 200 MB of copies from a
    // frame of a few hundred kilobytes.
    archive_test::ArchiveSketch sketch;
    const std::uint32_t labelsClass = sketch.addClass("Labels", {"Labels", "NSObject"});
    const std::uint32_t arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    const std::uint32_t text = sketch.addString(std::string(100'000, 'l'));
    const std::vector<plist::ObjectIndex> elements(2'000, sketch.uid(text));
    const std::uint32_t list =
        sketch.addObject(arrayClass, {{"NS.objects", sketch.builder().addArray(elements)}});
    sketch.setRootUid(sketch.addObject(labelsClass, {{"labels", sketch.uid(list)}}));

    ListClient client(ValueType::record("Labels"));
    const auto [object, failure] = client.ask(sketch.bytes());
    EXPECT_FALSE(object) << "the reply handler ran";
    EXPECT_NE(failure.find("archive.limit.bytes"), std::string::npos) << failure;
}

} // namespace
