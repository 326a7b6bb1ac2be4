#pragma once
// Reading and writing a file whole in tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace td::testing {

// The file's bytes, or none when it cannot be opened.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// As read_file, empty when it cannot be opened: the comparison that follows then shows it.
inline std::string read_file_bytes(const std::filesystem::path& path) { return read_file(path).value_or(""); }

// Replaces the file's content with `text`, as it stands.
inline void write_file_bytes(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace td::testing
