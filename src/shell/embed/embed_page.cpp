// Build step: turns the built page folder into a C++ source holding every file as one Brotli
// stream, the hash sources of each HTML file's inline scripts, and a perfect-hash table over the
// paths.
//
//   td-embed-page PAGE_DIR OUT.cpp QUALIFIED_FUNCTION
//
// The generated source defines `td::shell::AssetTable QUALIFIED_FUNCTION()`.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/perfect_hash.h"

namespace fs = std::filesystem;

namespace {

struct PageFile {
  std::string path;  // "/a/b.js"
  std::string bytes;
  std::string compressed;
  std::vector<std::string> script_hashes;
};

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(const std::string& bytes, bool text) {
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  std::string out(size, '\0');
  const int ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                       text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                                       reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                       reinterpret_cast<std::uint8_t*>(out.data()));
  if (ok != BROTLI_TRUE) return std::nullopt;
  out.resize(size);
  return out;
}

// The web view hashes the script as its parser saw it: with CR LF and lone CR read as LF.
std::string hash_source(std::string_view raw) {
  std::string script;
  script.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      script.push_back(raw[i]);
      continue;
    }
    script.push_back('\n');
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) same = lower(hay[i + k]) == needle[k];
    if (same) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the opening tag's attribute text names a src attribute (such a script is loaded from its
// own file, which script-src 'self' covers).
bool has_src_attribute(std::string_view attributes) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && (is_space(attributes[i]) || attributes[i] == '/')) ++i;
    const std::size_t name_start = i;
    while (i < attributes.size() && !is_space(attributes[i]) && attributes[i] != '=' && attributes[i] != '/') ++i;
    std::string name(attributes.substr(name_start, i - name_start));
    for (char& c : name) c = lower(c);
    if (name == "src") return true;
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    if (i >= attributes.size() || attributes[i] != '=') continue;
    ++i;
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
      const std::size_t close = attributes.find(attributes[i], i + 1);
      i = close == std::string_view::npos ? attributes.size() : close + 1;
    } else {
      while (i < attributes.size() && !is_space(attributes[i])) ++i;
    }
  }
  return false;
}

// The text of every inline <script> element, exactly as it stands between its tags: that text is
// what the web view hashes.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
    const std::size_t name_end = pos + 7;
    if (name_end < html.size() && html[name_end] != '>' && html[name_end] != '/' && !is_space(html[name_end])) {
      pos = name_end;
      continue;
    }
    const std::size_t tag_end = html.find('>', name_end);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = find_ci(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    if (!has_src_attribute(html.substr(name_end, tag_end - name_end))) {
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    pos = close + 8;
  }
  return scripts;
}

struct Layout {
  std::vector<std::uint64_t> seeds;
  std::vector<std::int32_t> slots;
};

// Hash and displace: buckets are placed largest first, each with the first seed that lands all of
// its keys in free slots. Grows the slot count if a bucket finds no seed.
std::optional<Layout> lay_out(const std::vector<PageFile>& files) {
  const std::size_t n = files.size();
  for (std::size_t slot_count = n; slot_count <= 4 * n; ++slot_count) {
    const std::size_t bucket_count = std::max<std::size_t>(1, (n + 1) / 2);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
      buckets[td::shell::page_hash(files[i].path, td::shell::PAGE_BUCKET_SEED) % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
    Layout layout{std::vector<std::uint64_t>(bucket_count, 1), std::vector<std::int32_t>(slot_count, -1)};
    bool placed_all = true;
    for (const std::size_t b : order) {
      if (buckets[b].empty()) continue;
      bool placed = false;
      for (std::uint64_t seed = 1; seed < 1'000'000 && !placed; ++seed) {
        std::vector<std::size_t> taken;
        bool fits = true;
        for (const std::size_t i : buckets[b]) {
          const std::size_t slot = td::shell::page_hash(files[i].path, seed) % slot_count;
          if (layout.slots[slot] >= 0 || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            fits = false;
            break;
          }
          taken.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) layout.slots[taken[k]] = static_cast<std::int32_t>(buckets[b][k]);
        layout.seeds[b] = seed;
        placed = true;
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return layout;
  }
  return std::nullopt;
}

// A C++ string literal; octal escapes, as a hex escape would swallow a following hex digit.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?' || b < 0x20 || b >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<PageFile>& files, const Layout& layout, std::string_view function,
                     const fs::path& dir) {
  std::ostringstream o;
  o << "// Generated by td-embed-page from " << dir.filename().string() << "; do not edit.\n\n"
    << "#include <cstdint>\n#include <string_view>\n\n#include \"shell/assets.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    o << "// " << files[i].path << "\nconst unsigned char data_" << i << "[] = {";
    for (std::size_t k = 0; k < files[i].compressed.size(); ++k) {
      if (k % 24 == 0) o << "\n   ";
      o << ' ' << static_cast<unsigned>(static_cast<unsigned char>(files[i].compressed[k])) << ',';
    }
    o << "\n};\n";
    if (!files[i].script_hashes.empty()) {
      o << "constexpr std::string_view hashes_" << i << "[] = {";
      for (const auto& h : files[i].script_hashes) o << literal(h) << ", ";
      o << "};\n";
    }
    o << '\n';
  }
  o << "const td::shell::EmbeddedAsset assets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    o << "    {" << literal(files[i].path) << ", {data_" << i << ", sizeof data_" << i << "}, "
      << files[i].bytes.size() << "},\n";
  }
  o << "};\n\nconst std::uint64_t seeds[] = {";
  for (const auto s : layout.seeds) o << s << "u, ";
  o << "};\n\nconst std::int32_t slots[] = {";
  for (const auto s : layout.slots) o << s << ", ";
  o << "};\n\n";
  bool any_hashes = false;
  for (const auto& f : files) any_hashes = any_hashes || !f.script_hashes.empty();
  if (any_hashes) {
    o << "const td::shell::ScriptHashes script_hashes[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].script_hashes.empty()) continue;
      o << "    {" << literal(files[i].path) << ", hashes_" << i << "},\n";
    }
    o << "};\n\n";
  }
  o << "}  // namespace\n\n";
  const std::size_t split = function.rfind("::");
  const std::string_view ns = split == std::string_view::npos ? std::string_view{} : function.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? function : function.substr(split + 2);
  if (!ns.empty()) o << "namespace " << ns << " {\n\n";
  o << "td::shell::AssetTable " << name << "() {\n  return td::shell::AssetTable{assets, seeds, slots, "
    << (any_hashes ? "script_hashes" : "{}") << "};\n}\n";
  if (!ns.empty()) o << "\n}  // namespace " << ns << "\n";
  return o.str();
}

int fail(const std::string& message) {
  std::cerr << "td-embed-page: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: td-embed-page PAGE_DIR OUT.cpp QUALIFIED_FUNCTION");
  const fs::path dir = argv[1];
  const fs::path out_path = argv[2];
  const std::string_view function = argv[3];

  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("page folder " + dir.string() + " does not exist");
  std::vector<PageFile> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    PageFile f;
    f.path = "/" + fs::relative(it->path(), dir).generic_string();
    auto bytes = read_file(it->path());
    if (!bytes) return fail("cannot read " + it->path().string());
    f.bytes = std::move(*bytes);
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  if (files.empty()) return fail("page folder " + dir.string() + " holds no files");
  std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; });

  for (auto& f : files) {
    const bool html = f.path.ends_with(".html");
    const bool text = html || f.path.ends_with(".js") || f.path.ends_with(".css") || f.path.ends_with(".json");
    auto compressed = compress(f.bytes, text);
    if (!compressed) return fail("cannot compress " + f.path);
    f.compressed = std::move(*compressed);
    if (html) {
      for (const auto script : inline_scripts(f.bytes)) f.script_hashes.push_back(hash_source(script));
    }
  }

  const auto layout = lay_out(files);
  if (!layout) return fail("no perfect hash found for the page's paths");
  const std::string text = generate(files, *layout, function, dir);

  // Rewriting an unchanged source would rebuild everything that links it.
  if (const auto old = read_file(out_path); old && *old == text) return 0;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("cannot write " + out_path.string());
  return 0;
}
