// The shape of the reference catalog entry that both catalog benchmarks build: its fourteen text fields, in
// the order the reference benchmark names them.
#pragma once

#include <array>
#include <string_view>

namespace bench {

constexpr std::array<std::string_view, 14> catalogTextFields = {"type",
                                                                "name",
                                                                "version",
                                                                "appID",
                                                                "vendor",
                                                                "desc",
                                                                "iconURL",
                                                                "purchaseType",
                                                                "currency",
                                                                "installState",
                                                                "installURL",
                                                                "configurationUriTemplate",
                                                                "applicationType",
                                                                "minimumOsVersion"};

} // namespace bench
