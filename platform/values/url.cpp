// URL: an immutable URL kept as Foundation archives it, a relative string and an optional base URL.
#include "platform/values/url.h"

namespace platform {

bool URL::isEqual(const Object& other) const {
    const auto* url = dynamic_cast<const URL*>(&other);
    if (url == nullptr || url->m_relativeString != m_relativeString) {
        return false;
    }
    if (!url->m_baseURL || !m_baseURL) {
        return !url->m_baseURL && !m_baseURL;
    }
    return m_baseURL->isEqual(*url->m_baseURL);
}

} // namespace platform
