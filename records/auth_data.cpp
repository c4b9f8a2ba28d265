// AuthData: a user name and a password that one of the agent's processes hands to another.
#include "records/auth_data.h"

#include <utility>

namespace agent {

AuthData::AuthData(std::optional<String> username, String password)
    : m_username(std::move(username)), m_password(std::move(password)) {}

Ref<AuthData> AuthData::initWithCoder(KeyedUnarchiver& coder) {
    auto password = decodeText(coder, NSCoderKeys::passwordKey);
    if (!password) {
        return {};
    }
    auto username = decodeText(coder, NSCoderKeys::usernameKey);
    return platform::makeRef<AuthData>(std::move(username), std::move(*password));
}

void AuthData::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, username(), NSCoderKeys::usernameKey);
    encodeText(coder, password(), NSCoderKeys::passwordKey);
}

RecordFields describeFields(const AuthData& record) {
    return RecordFields{AuthData::runtimeClassName,
                        {
                            {"username", fieldValue(record.username())},
                            {"password", fieldValue(record.password()), true},
                        }};
}

} // namespace agent
