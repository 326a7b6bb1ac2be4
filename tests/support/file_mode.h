#pragma once
// A file's permission bits in tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace td::testing {

// The permission bits of the path itself (a link is not followed); a path that cannot be read
// fails the test.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace td::testing
