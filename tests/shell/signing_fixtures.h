#pragma once
// The minisign-made key and signature files under fixtures/shell/signing, in the Base64 form the
// compiled-in key and the feed's signatures take, and a throwaway key for packages made by a test.

#include <sodium.h>

#include <array>
#include <cstdlib>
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

// A key pair made for one test, signing in the signing tool's pre-hashed form. Its secret half
// lives only in the test's memory.
class ThrowawaySigningKey {
 public:
  ThrowawaySigningKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // The public-key file.
  [[nodiscard]] std::string public_key_file() const {
    return "untrusted comment: minisign public key of a test\n" + to_base64("Ed" + text(id_) + text(public_)) + "\n";
  }

  // The signature file of `bytes`.
  [[nodiscard]] std::string sign(std::string_view bytes, std::string_view trusted_comment) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    const std::string sig = detached(text(digest));
    const std::string global = detached(sig + std::string(trusted_comment));
    return "untrusted comment: signature of a test\n" + to_base64("ED" + text(id_) + sig) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + to_base64(global) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string text(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), a.size());
  }
  [[nodiscard]] std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return text(sig);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace td::shell::testing
