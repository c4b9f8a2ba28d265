// AuthData: a user name and a password that one of the agent's processes hands to another.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <optional>
#include <string_view>
#include <utility>

namespace agent {

// The password is a secret: nothing of this project logs it, puts it in an error text or shows it in
// debugging output, and describeFields marks it so that tools print a marker in its place.
// Decoding reads the password first and yields nothing without it; the user name may be absent (archived
// as a null entry).
class AuthData : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "AuthData";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    AuthData() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    AuthData(std::optional<String> username, String password);

    // The decoding constructor. Reads "passwordKey" first and yields nothing (an empty Ref) when it is
    // missing, a null entry or not a string, without reading "usernameKey"; a user name that yields nothing
    // is absent.
    [[nodiscard]] static Ref<AuthData> initWithCoder(KeyedUnarchiver& coder);
    // Writes "usernameKey" (a null entry when absent), then "passwordKey", through the read accessors.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // The user name; may be absent.
    [[nodiscard]] virtual const std::optional<String>& username() const { return m_username; }
    virtual void setUsername(std::optional<String> username) { m_username = std::move(username); }
    virtual void modifyUsername(const FieldChange<std::optional<String>>& change) { change(m_username); }
    // The password; always present.
    [[nodiscard]] virtual const String& password() const { return m_password; }
    virtual void setPassword(String password) { m_password = std::move(password); }
    virtual void modifyPassword(const FieldChange<String>& change) { change(m_password); }

private:
    struct NSCoderKeys {
        static constexpr std::string_view usernameKey = "usernameKey";
        static constexpr std::string_view passwordKey = "passwordKey";
    };

    std::optional<String> m_username;
    String m_password;
};

// The fields in declaration order, read through the accessors; the password is marked secret.
[[nodiscard]] RecordFields describeFields(const AuthData& record);

} // namespace agent
