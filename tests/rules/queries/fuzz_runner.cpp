// A small stand-in for libFuzzer's driver, since g++ has none.
//
//   fuzz_plan_xml PATH...                       replay every file (directories are walked)
//   fuzz_plan_xml --seconds N [--seed S] PATH... mutate the corpus for N seconds
//   fuzz_plan_xml --runs N [--seed S] PATH...    mutate for N inputs (deterministic)
//
// Before each input runs it is kept in memory; if the process dies (a
// sanitizer report or an abort) the input is written to ./crash-input.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being run, for the death handlers below (they cannot take arguments).
const std::string* g_current = nullptr;

void write_crash_input() {
  if (g_current == nullptr) return;
  const int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_current->size()) {
    const ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char kNote[] = "fuzz: failing input written to crash-input\n";
  (void)!::write(2, kNote, sizeof kNote - 1);
}

void on_signal(int sig) {
  write_crash_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void run_one(const std::string& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  g_current = nullptr;
}

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool load_corpus(const std::vector<std::string>& paths, std::vector<std::string>& corpus) {
  for (const std::string& p : paths) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(p, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(p);
    }
    for (const auto& f : files) {
      std::string data;
      if (!read_file(f, data)) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", f.c_str());
        return false;
      }
      corpus.push_back(std::move(data));
    }
  }
  return true;
}

// Fragments that steer mutations towards the reader's interesting paths.
constexpr std::string_view kTokens[] = {
    "<", ">", "/>", "</", "=", "\"", "'", "&", ";", "&gt;", "&#x3E;", "&#0;", "&#xD800;", "&bogus;",
    "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE a [", "]>", ":", "p:", "\xEF\xBB\xBF",
    "\xC3", "\xF4\x90\x80\x80", "MissingIndexGroup", "MissingIndex", "PlanAffectingConvert",
    "SpillToTempDb", "Impact=\"", "Table=\"", "Schema=\"", "Expression=\"", "nan", "1e999", "-0", " ",
};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string mutate(const std::vector<std::string>& corpus) {
    std::string s = corpus[pick(corpus.size())];
    const std::size_t steps = 1 + pick(8);
    for (std::size_t i = 0; i < steps; ++i) step(s, corpus);
    if (s.size() > kMaxSize) s.resize(kMaxSize);
    return s;
  }

 private:
  static constexpr std::size_t kMaxSize = 1 << 16;

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void step(std::string& s, const std::vector<std::string>& corpus) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        return;
      case 1:  // random byte
        s.insert(at, 1, static_cast<char>(pick(256)));
        return;
      case 2:  // erase a run
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(16));
        return;
      case 3:  // token
        s.insert(at, kTokens[pick(std::size(kTokens))]);
        return;
      case 4: {  // duplicate a run
        if (s.empty()) return;
        const std::size_t from = pick(s.size());
        s.insert(at, s.substr(from, 1 + pick(64)));
        return;
      }
      case 5: {  // splice another input
        const std::string& other = corpus[pick(corpus.size())];
        if (other.empty()) return;
        const std::size_t from = pick(other.size());
        s.insert(at, other.substr(from, 1 + pick(256)));
        return;
      }
      default:  // truncate
        s.resize(at);
        return;
    }
  }

  std::mt19937_64 rng_;  // reproducible runs; nothing here is secret
};

bool parse_u64(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seconds = 0;
  std::uint64_t runs = 0;
  std::uint64_t seed = 1;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::uint64_t* target = arg == "--seconds" ? &seconds : arg == "--runs" ? &runs : arg == "--seed" ? &seed : nullptr;
    if (target != nullptr) {
      if (i + 1 >= argc || !parse_u64(argv[i + 1], *target)) {
        std::fprintf(stderr, "fuzz: %s needs a whole number\n", argv[i]);
        return 2;
      }
      ++i;
      continue;
    }
    paths.emplace_back(arg);
  }
  if (paths.empty()) {
    std::fputs("usage: fuzz_plan_xml [--seconds N | --runs N] [--seed S] CORPUS...\n", stderr);
    return 2;
  }
  std::vector<std::string> corpus;
  if (!load_corpus(paths, corpus)) return 2;
  if (corpus.empty()) {
    std::fputs("fuzz: the corpus is empty\n", stderr);
    return 2;
  }

#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(write_crash_input);
#endif
  ::signal(SIGABRT, on_signal);
  ::signal(SIGSEGV, on_signal);

  for (const std::string& input : corpus) run_one(input);
  std::uint64_t done = corpus.size();

  if (seconds > 0 || runs > 0) {
    Mutator mutator(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (std::uint64_t n = 0;; ++n) {
      if (runs > 0 && n >= runs) break;
      if (seconds > 0 && (n & 255) == 0 && std::chrono::steady_clock::now() >= deadline) break;
      run_one(mutator.mutate(corpus));
      ++done;
    }
  }
  std::printf("fuzz: %llu inputs ran clean\n", static_cast<unsigned long long>(done));
  return 0;
}
