#pragma once
// The minisign-made key and signature files under fixtures/shell/signing, in the Base64 form the
// compiled-in key and the feed's signatures take.

#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/files.h"

namespace td::shell::testing {

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

inline std::string signing_fixture(std::string_view name) {
  return td::testing::read_file_bytes(std::filesystem::path(TD_FIXTURES) / "shell" / "signing" / std::string(name));
}

// The key id as the signing tool writes it in a public key's comment line.
inline std::string key_id_of(std::string_view pub_file) {
  constexpr std::string_view MARK = "minisign public key ";
  const std::size_t at = pub_file.find(MARK);
  return at == std::string_view::npos ? "" : std::string(pub_file.substr(at + MARK.size(), 16));
}

}  // namespace td::shell::testing
