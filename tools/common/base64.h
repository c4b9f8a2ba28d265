// Base64 (RFC 4648, standard alphabet, with padding) for the data values of the tool's JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools::json {

[[nodiscard]] std::string encodeBase64(std::span<const std::byte> bytes);

// The bytes of canonical base64 text: the standard alphabet, length a multiple of 4, '=' only as the final
// padding, unused bits zero. Nothing for any other text (whitespace included).
[[nodiscard]] std::optional<std::vector<std::byte>> decodeBase64(std::string_view text);

} // namespace tools::json
