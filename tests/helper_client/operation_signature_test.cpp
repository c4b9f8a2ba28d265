// The rule that holds each HelperProtocol method to its row at build time: a method fits its row only with
// one parameter per argument kind, in order, and a reply callback last exactly when the row answers.
#include "helper_client/helper_protocol.h"
#include "helper_client/reply_values.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

using platform::Expected;
using platform::Ref;
namespace ipc = platform::ipc;
using ipc::ValueKind;
template <typename... Values> using Reply = HelperProtocol::Reply<Values...>;

// Methods of every shape the rule must tell apart; never defined or called.
struct Shapes {
    virtual ~Shapes() = default;
    virtual Expected<void> nothing() = 0;
    virtual Expected<void> text(Ref<platform::String> value) = 0;
    virtual Expected<void> textAndFlag(Ref<platform::String> value, bool flag) = 0;
    virtual Expected<void> answersFlag(Reply<bool> reply) = 0;
    virtual Expected<void> answersData(Reply<Ref<platform::Data>> reply) = 0;
    virtual Expected<void>
    takesMessageAnswersTwoTexts(Ref<NVMessage> message,
                                Reply<Ref<platform::String>, Ref<platform::String>> reply) = 0;
    virtual Expected<void> replyFirst(Reply<bool> reply, bool flag) = 0;
};

constexpr ipc::StaticValueType kind(ValueKind valueKind, std::string_view recordClass = {}) {
    return {valueKind, recordClass};
}

constexpr ipc::StaticOperation oneWay(std::initializer_list<ipc::StaticValueType> arguments) {
    return ipc::StaticOperation::make("op", arguments, {}, true);
}

constexpr ipc::StaticOperation withReply(std::initializer_list<ipc::StaticValueType> arguments,
                                         std::initializer_list<ipc::StaticValueType> replies) {
    return ipc::StaticOperation::make("op", arguments, replies, false);
}

constexpr auto kString = kind(ValueKind::String);
constexpr auto kBoolean = kind(ValueKind::Boolean);

// Evaluated by the compiler, as the table's own check is.
static_assert(reply_values::signatureFits(&Shapes::textAndFlag, oneWay({kString, kBoolean})));
static_assert(!reply_values::signatureFits(&Shapes::textAndFlag, oneWay({kBoolean, kString})));

TEST(OperationSignatureTest, AMethodFitsOnlyTheRowOfItsKinds) {
    using reply_values::signatureFits;
    struct Case {
        const char* name;
        bool fits;
        bool expected;
    };
    const Case cases[] = {
        {"no arguments, one-way", signatureFits(&Shapes::nothing, oneWay({})), true},
        {"no arguments against a row that answers",
         signatureFits(&Shapes::nothing, withReply({}, {kBoolean})), false},
        {"one argument of its kind", signatureFits(&Shapes::text, oneWay({kString})), true},
        {"one argument of another kind", signatureFits(&Shapes::text, oneWay({kind(ValueKind::URL)})), false},
        {"an argument the row does not have", signatureFits(&Shapes::text, oneWay({})), false},
        {"an argument too few", signatureFits(&Shapes::text, oneWay({kString, kString})), false},
        {"arguments in the wrong order", signatureFits(&Shapes::textAndFlag, oneWay({kBoolean, kString})),
         false},
        {"a reply callback of its kind", signatureFits(&Shapes::answersFlag, withReply({}, {kBoolean})),
         true},
        {"a reply callback against a one-way row", signatureFits(&Shapes::answersFlag, oneWay({})), false},
        {"a reply callback of another kind",
         signatureFits(&Shapes::answersFlag, withReply({}, {kind(ValueKind::Int32)})), false},
        {"a reply callback taking fewer values",
         signatureFits(&Shapes::answersFlag, withReply({}, {kBoolean, kBoolean})), false},
        {"data answers an image",
         signatureFits(&Shapes::answersData, withReply({}, {kind(ValueKind::Image)})), true},
        {"data answers data", signatureFits(&Shapes::answersData, withReply({}, {kind(ValueKind::Data)})),
         true},
        {"a record of its class and two texts",
         signatureFits(&Shapes::takesMessageAnswersTwoTexts,
                       withReply({kind(ValueKind::Record, "NVMessage")}, {kString, kString})),
         true},
        {"a record of another class",
         signatureFits(&Shapes::takesMessageAnswersTwoTexts,
                       withReply({kind(ValueKind::Record, "AuthData")}, {kString, kString})),
         false},
        {"a reply callback that is not last",
         signatureFits(&Shapes::replyFirst, withReply({kBoolean}, {kBoolean})), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fits, c.expected) << c.name;
    }
}

} // namespace
} // namespace agent
