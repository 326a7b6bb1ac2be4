#pragma once
// UUID text forms and fresh version-4 ids.

#include <string>
#include <string_view>

#include "json/result.h"
#include "json/uuid.h"

namespace td {

// Hyphenated lower case, 36 characters: "67e55044-10b1-426f-9247-bb680e5fe0c8".
std::string format_uuid(const Uuid& id);

// Accepts, with hexadecimal digits in either case: 32 digits, the hyphenated form, the
// hyphenated form in braces, and "urn:uuid:" before the hyphenated form.
// Failure: "UUID parsing failed: {reason}".
[[nodiscard]] Result<Uuid> parse_uuid(std::string_view text);

// A random version-4 UUID from the operating system's cryptographic generator (via OpenSSL).
[[nodiscard]] Result<Uuid> new_uuid_v4();

}  // namespace td
