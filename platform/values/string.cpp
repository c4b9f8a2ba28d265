// String: an immutable text value holding valid Unicode (NSString in archives).
#include "platform/values/string.h"

#include <functional>

namespace platform {

Expected<String> String::fromUtf8(std::string_view utf8) {
    if (!unicode::isValidUtf8(utf8)) {
        return makeError("string.invalid-utf8", "text is not well-formed UTF-8");
    }
    return String(Validated{}, utf8);
}

Expected<String> String::fromUtf16(std::u16string_view units) {
    auto utf8 = unicode::utf16ToUtf8(units);
    if (!utf8) {
        return makeError("string.invalid-utf16", "text holds an unpaired UTF-16 surrogate");
    }
    return String(Validated{}, *utf8);
}

bool String::isEqual(const Object& other) const {
    const auto* text = dynamic_cast<const String*>(&other);
    return text != nullptr && text->utf8() == utf8();
}

std::size_t String::hash() const {
    return std::hash<std::string_view>{}(utf8());
}

} // namespace platform
