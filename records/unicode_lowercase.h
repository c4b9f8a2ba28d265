// The locale-independent Unicode lower-case form of a text, as app catalog rules compare package kinds.
#pragma once

#include "platform/values/string.h"

namespace agent {

// Every code point replaced by its full Unicode lower-case mapping (UnicodeData and the unconditional
// SpecialCasing entries, so U+0130 becomes "i" followed by U+0307 and U+212A KELVIN SIGN becomes "k"). The
// same on every machine, whatever its locale; the context rule for a final sigma is not applied. Cannot fail:
// the result of valid text is valid text.
[[nodiscard]] platform::String unicodeLowercased(const platform::String& text);

} // namespace agent
