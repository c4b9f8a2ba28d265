// SupportInfo: the support contact details shown to the user, with the terms-and-conditions details.
#include "records/support_info.h"

#include <utility>

namespace agent {

SupportInfo::SupportInfo(std::optional<String> company, std::optional<String> logoLoc,
                         std::optional<String> phone, std::optional<String> email,
                         std::optional<String> tcStatus, std::optional<String> tcLink,
                         std::optional<Date> acceptedDate)
    : m_company(std::move(company)), m_logoLoc(std::move(logoLoc)), m_phone(std::move(phone)),
      m_email(std::move(email)), m_tcStatus(std::move(tcStatus)), m_tcLink(std::move(tcLink)),
      m_acceptedDate(std::move(acceptedDate)) {}

Ref<SupportInfo> SupportInfo::initWithCoder(KeyedUnarchiver& coder) {
    auto company = decodeText(coder, NSCoderKeys::companyKey);
    auto logoLoc = decodeText(coder, NSCoderKeys::logoLocKey);
    auto phone = decodeText(coder, NSCoderKeys::phoneKey);
    auto email = decodeText(coder, NSCoderKeys::emailKey);
    auto tcStatus = decodeText(coder, NSCoderKeys::tcStatusKey);
    auto tcLink = decodeText(coder, NSCoderKeys::tcLinkKey);
    auto acceptedDate = decodeDate(coder, NSCoderKeys::acceptedDateKey);
    return platform::makeRef<SupportInfo>(std::move(company), std::move(logoLoc), std::move(phone),
                                          std::move(email), std::move(tcStatus), std::move(tcLink),
                                          std::move(acceptedDate));
}

void SupportInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, company(), NSCoderKeys::companyKey);
    encodeText(coder, logoLoc(), NSCoderKeys::logoLocKey);
    encodeText(coder, phone(), NSCoderKeys::phoneKey);
    encodeText(coder, email(), NSCoderKeys::emailKey);
    encodeText(coder, tcStatus(), NSCoderKeys::tcStatusKey);
    encodeText(coder, tcLink(), NSCoderKeys::tcLinkKey);
    encodeDate(coder, acceptedDate(), NSCoderKeys::acceptedDateKey);
}

RecordFields describeFields(const SupportInfo& record) {
    return RecordFields{SupportInfo::runtimeClassName,
                        {
                            {"company", fieldValue(record.company())},
                            {"logoLoc", fieldValue(record.logoLoc())},
                            {"phone", fieldValue(record.phone())},
                            {"email", fieldValue(record.email())},
                            {"tcStatus", fieldValue(record.tcStatus())},
                            {"tcLink", fieldValue(record.tcLink())},
                            {"acceptedDate", fieldValue(record.acceptedDate())},
                        }};
}

} // namespace agent
