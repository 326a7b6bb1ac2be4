/*
 * Reads UUID text into 16 bytes, writes it back and draws new ids, checking each direction against
 * one sample value. Parsing takes several spellings but formatting gives just one, so text may
 * change on a round trip while the bytes do not. Failed parses are held to their full message,
 * which makes the wording part of the contract.
 */
#include "profiles/uuid_text.h"

#include <gtest/gtest.h>

#include <set>

#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;

constexpr Uuid kSample{{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8}};

TEST(ProfileUuidText, AcceptsEveryFormInEitherCase) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10B1-426f-9247-bb680e5fe0c8",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    EXPECT_THAT(parse_uuid(form), HasValue(kSample));
  }
  EXPECT_THAT(parse_uuid("00000000-0000-0000-0000-000000000000"), HasValue(Uuid{}));
}

TEST(ProfileUuidText, FormatsHyphenatedLowerCase) {
  EXPECT_EQ(format_uuid(kSample), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(format_uuid(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(ProfileUuidText, NamesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Length is counted in characters and not bytes: the case ending in \xc3\xa9 has 37 bytes but 36
  // characters, so its length is accepted and it fails at position 36. The length also picks the
  // layout, which is why a hyphen is wrong at position 9 of a 32-character text. Positions and
  // groups count from 1.
  const Case cases[] = {
      {"", "UUID parsing failed: expected 32, 36, 38 or 45 characters, found 0"},
      {"abc", "UUID parsing failed: expected 32, 36, 38 or 45 characters, found 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "UUID parsing failed: expected 32, 36, 38 or 45 characters, found 35"},
      {"67e5504410b1426f9247bb680e5fe0cg", "UUID parsing failed: invalid character `g` at position 32"},
      {"67e55044-10b1426f9247bb680e5fe0c", "UUID parsing failed: invalid character `-` at position 9"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9", "UUID parsing failed: invalid character `\xc3\xa9` at position 36"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8a", "UUID parsing failed: expected 5 groups of hexadecimal digits separated by `-`, found 4"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: group 1 has 7 digits, expected 8"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8}}", "UUID parsing failed: invalid character `6` at position 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8]", "UUID parsing failed: invalid character `]` at position 38"},
      {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid character `x` at position 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parse_uuid(c.text), HasError(c.error));
  }
}

TEST(ProfileUuidText, NewIdsAreRandomVersionFour) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_uuid_v4();
    // Stops the test on failure, since the lines below dereference id.
    ASSERT_TRUE(id) << id.error();
    // The version sits in the high half of byte 6 and the variant in the top two bits of byte 8,
    // so that byte lies in 0x80 to 0xbf.
    EXPECT_EQ(id->bytes[6] >> 4, 4);
    EXPECT_EQ(id->bytes[8] >> 6, 2);
    EXPECT_THAT(parse_uuid(format_uuid(*id)), HasValue(*id));
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace td
