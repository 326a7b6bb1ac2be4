// Driver for libFuzzer-style targets without libFuzzer (g++ has none): replays files once, or
// mutates them at random for a time or a number of runs.
//
//   snapshot_fuzz_replay PATH...                          each file (or every file in a folder) once
//   snapshot_fuzz_replay --seconds N [--seed S] PATH...   random mutations for N seconds
//   snapshot_fuzz_replay --runs N [--seed S] PATH...      random mutations, N runs (repeatable)
//
// When a run dies, the input that killed it is written to fuzz-crash.bin in the working folder.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The input under test, for the crash handlers; only they read it.
const std::string* current_input = nullptr;

void save_current_input() {
  if (current_input == nullptr) return;
  const int fd = ::open("fuzz-crash.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < current_input->size()) {
    const ssize_t n = ::write(fd, current_input->data() + done, current_input->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char note[] = "fuzz_replay: the failing input is in fuzz-crash.bin\n";
  (void)!::write(2, note, sizeof note - 1);
}

void on_fatal_signal(int sig) {
  save_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return true;
}

bool load_corpus(const std::vector<std::string>& paths, std::vector<std::string>& corpus) {
  for (const auto& p : paths) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(p, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(p);
    }
    for (const auto& f : files) {
      std::string bytes;
      if (!read_file(f, bytes)) {
        std::fprintf(stderr, "fuzz_replay: cannot read %s\n", f.c_str());
        return false;
      }
      corpus.push_back(std::move(bytes));
    }
  }
  return true;
}

void run_one(const std::string& input) {
  current_input = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  current_input = nullptr;
}

// Pieces of JSON and of the snapshot's shape, so that mutations reach past the first syntax error.
constexpr std::string_view kTokens[] = {
    "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "0", "-1", "1.5", "1e308", "1e-400",
    "9223372036854775808", "-9223372036854775809", "4294967296", "\\u0000", "\\ud800", "\\udc00", "\\u00e9",
    "\\\"", "\\n", "\xC3\xA9", "\xFF", "\r\n", "\t", " ", "\"schema_version\"", "\"notes\"", "\"columns\"",
    "\"engine\"", "{\"postgres\":null}", "\"2025-03-01T10:05:09+02:00\"", "\"2025-03-01\"", "[[[[[[[[",
    "\xEF\xBB\xBF", std::string_view("\0", 1)};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string mutate(const std::vector<std::string>& corpus) {
    std::string s = corpus[pick(corpus.size())];
    // Mostly single edits: most inputs with several stop parsing early and never reach the round trip.
    const std::size_t rounds = pick(2) == 0 ? 1 : 1 + pick(8);
    for (std::size_t i = 0; i < rounds; ++i) step(s, corpus);
    return s;
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void step(std::string& s, const std::vector<std::string>& corpus) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:  // a random byte
        s.insert(at, 1, static_cast<char>(pick(256)));
        break;
      case 2: {  // cut a range
        const std::size_t len = std::min(s.size() - std::min(at, s.size()), 1 + pick(16));
        s.erase(std::min(at, s.size()), len);
        break;
      }
      case 3: {  // repeat a range
        if (s.empty()) break;
        const std::size_t from = pick(s.size());
        const std::string piece = s.substr(from, 1 + pick(32));
        s.insert(at, piece);
        break;
      }
      case 4:  // a token
        s.insert(at, kTokens[pick(std::size(kTokens))]);
        break;
      case 5: {  // replace a token with another
        const std::string_view t = kTokens[pick(std::size(kTokens))];
        const std::size_t found = s.find(t, at);
        if (found != std::string::npos) s.replace(found, t.size(), kTokens[pick(std::size(kTokens))]);
        break;
      }
      case 6: {  // splice the tail of another input
        const std::string& other = corpus[pick(corpus.size())];
        s = s.substr(0, at) + other.substr(pick(other.size() + 1));
        break;
      }
    }
  }

  std::mt19937_64 rng_;  // reproducible from --seed; nothing here is secret
};

bool parse_u64(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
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
      if (i + 1 == argc || !parse_u64(argv[i + 1], *target)) {
        std::fprintf(stderr, "fuzz_replay: %s needs a whole number\n", argv[i]);
        return 2;
      }
      ++i;
      continue;
    }
    paths.emplace_back(arg);
  }
  std::vector<std::string> corpus;
  if (paths.empty() || !load_corpus(paths, corpus) || corpus.empty()) {
    std::fprintf(stderr, "usage: fuzz_replay [--seconds N | --runs N] [--seed S] PATH...\n");
    return 2;
  }

  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(save_current_input);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_fatal_signal);

  for (const auto& input : corpus) run_one(input);
  if (seconds == 0 && runs == 0) {
    std::printf("fuzz_replay: %zu inputs replayed\n", corpus.size());
    return 0;
  }

  Mutator mutator(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::uint64_t done = 0;
  while (runs != 0 ? done < runs : std::chrono::steady_clock::now() < deadline) {
    run_one(mutator.mutate(corpus));
    ++done;
  }
  std::printf("fuzz_replay: %zu inputs replayed, %llu mutated runs, seed %llu\n", corpus.size(),
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(seed));
  return 0;
}
