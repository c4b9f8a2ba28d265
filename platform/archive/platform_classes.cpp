// The decoding constructors of the platform's own archivable classes, and their registration.
#include "platform/archive/platform_classes.h"

#include "platform/archive/keyed_unarchiver.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/dictionary.h"
#include "platform/values/null.h"
#include "platform/values/number.h"
#include "platform/values/set.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "platform/values/uuid.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

// NSMutableString (and an NSString in object form) keeps its text under NS.string, as a plain string.
Ref<Object> decodeString(KeyedUnarchiver& coder) {
    return refCast<String>(coder.decodeObject("NS.string"));
}

Ref<Object> decodeData(KeyedUnarchiver& coder) {
    return refCast<Data>(coder.decodeObject("NS.data"));
}

Ref<Object> decodeDate(KeyedUnarchiver& coder) {
    const auto time = refCast<Number>(coder.decodeObject("NS.time"));
    if (!time) {
        return {};
    }
    return makeRef<Date>(time->doubleValue());
}

Ref<Object> decodeArray(KeyedUnarchiver& coder) {
    auto objects = coder.decodeArrayOfObjects("NS.objects");
    if (!objects) {
        return {};
    }
    return makeRef<Array>(std::move(*objects));
}

Ref<Object> decodeSet(KeyedUnarchiver& coder) {
    auto objects = coder.decodeArrayOfObjects("NS.objects");
    if (!objects) {
        return {};
    }
    return makeRef<Set>(std::move(*objects));
}

Ref<Object> decodeDictionary(KeyedUnarchiver& coder) {
    auto keys = coder.decodeArrayOfObjects("NS.keys");
    if (!keys) {
        return {};
    }
    auto values = coder.decodeArrayOfObjects("NS.objects");
    if (!values) {
        return {};
    }
    if (keys->size() != values->size()) {
        coder.failWithError(Error{"archive.collection-mismatch",
                                  "a dictionary has " + std::to_string(keys->size()) + " keys but " +
                                      std::to_string(values->size()) + " values"});
        return {};
    }
    std::vector<Dictionary::Entry> entries;
    entries.reserve(keys->size());
    for (std::size_t i = 0; i < keys->size(); ++i) {
        entries.emplace_back(std::move((*keys)[i]), std::move((*values)[i]));
    }
    return makeRef<Dictionary>(std::move(entries));
}

Ref<Object> decodeNull(KeyedUnarchiver& /*coder*/) {
    return Null::null();
}

Ref<Object> decodeURL(KeyedUnarchiver& coder) {
    auto relative = coder.decodeObjectOfClass<String>("NS.relative");
    if (!relative) {
        return {};
    }
    auto base = coder.decodeObjectOfClass<URL>("NS.base");
    // A base that is there but does not decode would silently turn a relative URL into another URL.
    if (!base && coder.containsValue("NS.base") && !coder.containsNullEntry("NS.base")) {
        return {};
    }
    return makeRef<URL>(*relative, std::move(base));
}

Ref<Object> decodeUUID(KeyedUnarchiver& coder) {
    const auto bytes = refCast<Data>(coder.decodeObject("NS.uuidbytes"));
    if (!bytes || bytes->size() != UUID::Bytes().size()) {
        return {};
    }
    UUID::Bytes value{};
    std::copy(bytes->bytes().begin(), bytes->bytes().end(), value.begin());
    return makeRef<UUID>(value);
}

ClassDescription describe(std::vector<std::string> chain, DecodingConstructor decode,
                          bool collection = false) {
    ClassDescription description;
    description.className = chain.front();
    description.classChain = std::move(chain);
    description.supportsSecureCoding = true;
    description.elementsUseEnclosingAllowedClasses = collection;
    description.decode = std::move(decode);
    return description;
}

ClassDescription describeArray(std::vector<std::string> chain) {
    return describe(std::move(chain), decodeArray, true);
}

} // namespace

bool decodesAsPlatformArray(const ClassDescription& description) {
    using Decode = Ref<Object> (*)(KeyedUnarchiver&);
    const auto* decode = description.decode.target<Decode>();
    return decode != nullptr && *decode == &decodeArray;
}

Expected<void> registerPlatformClasses(ClassRegistry& registry) {
    std::vector<ClassDescription> classes;
    classes.push_back(describe({"NSString", "NSObject"}, decodeString));
    classes.push_back(describe({"NSMutableString", "NSString", "NSObject"}, decodeString));
    classes.push_back(describe({"NSData", "NSObject"}, decodeData));
    classes.push_back(describe({"NSMutableData", "NSData", "NSObject"}, decodeData));
    classes.push_back(describe({"NSDate", "NSObject"}, decodeDate));
    classes.push_back(describeArray({"NSArray", "NSObject"}));
    classes.push_back(describeArray({"NSMutableArray", "NSArray", "NSObject"}));
    classes.push_back(describe({"NSDictionary", "NSObject"}, decodeDictionary, true));
    classes.push_back(describe({"NSMutableDictionary", "NSDictionary", "NSObject"}, decodeDictionary, true));
    classes.push_back(describe({"NSSet", "NSObject"}, decodeSet, true));
    classes.push_back(describe({"NSMutableSet", "NSSet", "NSObject"}, decodeSet, true));
    classes.push_back(describe({"NSNull", "NSObject"}, decodeNull));
    classes.push_back(describe({"NSURL", "NSObject"}, decodeURL));
    classes.push_back(describe({"NSUUID", "NSObject"}, decodeUUID));
    for (auto& description : classes) {
        if (auto registered = registry.registerClass(std::move(description)); !registered) {
            return registered;
        }
    }
    return {};
}

} // namespace platform
