/*
 * Loads a file under TD_FIXTURES into a string, recording a test failure if it cannot be opened.
 */
#pragma once
// Reading fixture files byte for byte.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace td::testing {

inline std::string read_fixture(const std::string& relative) {
  const std::string path = std::string(TD_FIXTURES) + "/" + relative;
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // ADD_FAILURE is not fatal, so the caller goes on with an empty string.
    ADD_FAILURE() << "cannot open fixture " << path;
    return bytes;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

}  // namespace td::testing
