/*
 * Runs a fuzz target over a corpus of files, first as they are and then, if a limit was given, as
 * randomly edited copies. The target's return value is ignored: a failure shows as a crash or a
 * sanitizer stop. A pointer to the running input is kept in a global for that moment, so that the
 * handlers can write the input to disk before the process dies. The corpus is loaded before the
 * handlers are installed, and the edits depend on the seed, which makes a run repeatable.
 */
#include "support/fuzz_driver.h"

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
#include <system_error>
#include <vector>

#include "support/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present only in a sanitizer build.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace td::testing {
namespace {

constexpr char kCrashFile[] = "crash-input";

// The input under test, for the death handlers: they take no arguments, so it cannot be passed.
const std::string* current_input = nullptr;

// Runs inside signal handlers, where stdio may not be used, hence the bare open and write. The
// pointer is null between inputs, and a crash there saves nothing.
void save_current_input() {
  if (current_input == nullptr) return;
  const int fd = ::open(kCrashFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  // write may take fewer bytes than it was given, so the loop goes on from where the last call
  // stopped.
  std::size_t done = 0;
  while (done < current_input->size()) {
    const ssize_t n = ::write(fd, current_input->data() + done, current_input->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char note[] = "fuzz: the failing input is in crash-input\n";
  (void)!::write(2, note, sizeof note - 1);
}

// Restoring the default action before raising the signal again makes the process end by that same
// signal, so whoever started it still sees a crash.
void on_fatal_signal(int sig) {
  save_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void run_one(const std::string& input) {
  current_input = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  current_input = nullptr;
}

bool load_corpus(std::string_view name, const std::vector<std::string>& paths, std::vector<std::string>& corpus) {
  for (const auto& p : paths) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(p, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      // Directory order is unspecified, and inputs are picked by index, so without sorting the
      // same seed could give different runs. Subfolders are not searched.
      std::sort(files.begin(), files.end());
    } else {
      // A path that does not exist also lands here and is then reported as unreadable.
      files.emplace_back(p);
    }
    for (const auto& f : files) {
      auto bytes = read_file(f);
      if (!bytes) {
        std::fprintf(stderr, "%.*s: cannot read %s\n", static_cast<int>(name.size()), name.data(), f.c_str());
        return false;
      }
      corpus.push_back(std::move(*bytes));
    }
  }
  return true;
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::span<const std::string_view> tokens) : tokens_(tokens), rng_(seed) {}

  // The corpus must not be empty. Edited inputs are not added to it, so each one starts from a
  // loaded file.
  std::string mutate(const std::vector<std::string>& corpus) {
    std::string s = corpus[pick(corpus.size())];
    // Mostly single edits: most inputs with several stop parsing early and never reach the deeper checks.
    const std::size_t rounds = pick(2) == 0 ? 1 : 1 + pick(8);
    // A single edit comes up 9 times in 16: half the draws give 1 directly, and 1 + pick(8) gives
    // 1 to 8 for the rest.
    for (std::size_t i = 0; i < rounds; ++i) step(s, corpus);
    if (s.size() > kMaxSize) s.resize(kMaxSize);
    return s;
  }

 private:
  static constexpr std::size_t kMaxSize = 1 << 16;

  // Gives 0 to n - 1. For n = 0 the upper bound would wrap round to the largest value, hence the
  // special case.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string_view token() { return tokens_.empty() ? std::string_view() : tokens_[pick(tokens_.size())]; }

  void step(std::string& s, const std::vector<std::string>& corpus) {
    // The end itself is a valid position, so inserts can append; a cut or a truncation there
    // changes nothing.
    const std::size_t at = pick(s.size() + 1);
    switch (pick(9)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        return;
      case 1:  // a random byte
        s.insert(at, 1, static_cast<char>(pick(256)));
        return;
      case 2:  // cut a range
        s.erase(at, 1 + pick(16));
        return;
      case 3: {  // repeat a range
        if (s.empty()) return;
        const std::size_t from = pick(s.size());
        // substr makes a copy first, so the text can be inserted into itself.
        s.insert(at, s.substr(from, 1 + pick(64)));
        return;
      }
      case 4:  // a token
        s.insert(at, token());
        return;
      case 5: {  // replace a token with another
        const std::string_view t = token();
        if (t.empty()) return;
        const std::size_t found = s.find(t, at);
        if (found != std::string::npos) s.replace(found, t.size(), token());
        return;
      }
      case 6: {  // splice in a piece of another input
        const std::string& other = corpus[pick(corpus.size())];
        if (other.empty()) return;
        s.insert(at, other.substr(pick(other.size()), 1 + pick(256)));
        return;
      }
      case 7: {  // splice on the tail of another input
        const std::string& other = corpus[pick(corpus.size())];
        // With "abcdef", at = 2 and the tail of "123" from 1, the result is "ab23".
        s = s.substr(0, at) + other.substr(pick(other.size() + 1));
        return;
      }
      default:  // truncate
        s.resize(at);
        return;
    }
  }

  std::span<const std::string_view> tokens_;
  std::mt19937_64 rng_;  // reproducible from --seed; nothing here is secret
};

// The whole text must be a number in range: "12x", "-1", an empty text and an overflowing value
// are refused.
bool parse_u64(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int run_fuzz_driver(int argc, char** argv, const FuzzTarget& target) {
  const auto name_len = static_cast<int>(target.name.size());
  const char* name = target.name.data();
  std::uint64_t seconds = 0;
  std::uint64_t runs = 0;
  std::uint64_t seed = 1;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An unknown option is not recognised here and is taken as a path.
    std::uint64_t* value = arg == "--seconds" ? &seconds : arg == "--runs" ? &runs : arg == "--seed" ? &seed : nullptr;
    if (value != nullptr) {
      if (i + 1 == argc || !parse_u64(argv[i + 1], *value)) {
        std::fprintf(stderr, "%.*s: %s needs a whole number\n", name_len, name, argv[i]);
        return 2;
      }
      ++i;
      continue;
    }
    paths.emplace_back(arg);
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %.*s [--seconds N | --runs N] [--seed S] PATH...\n", name_len, name);
    return 2;
  }
  std::vector<std::string> corpus;
  if (!load_corpus(target.name, paths, corpus)) return 2;
  if (corpus.empty()) {
    std::fprintf(stderr, "%.*s: the corpus is empty\n", name_len, name);
    return 2;
  }

  // The symbol is weak, so its address is null when no sanitizer is linked in.
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(save_current_input);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_fatal_signal);

  for (const auto& input : corpus) run_one(input);
  if (seconds == 0 && runs == 0) {
    std::printf("%.*s: %zu inputs replayed\n", name_len, name, corpus.size());
    return 0;
  }

  Mutator mutator(seed, target.tokens);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::uint64_t done = 0;
  for (;; ++done) {
    // When both limits are given, the first one reached ends the run. The time limit can be
    // overrun by up to 255 inputs.
    if (runs != 0 && done >= runs) break;
    // The clock is read every 256 inputs: reading it per input would cost more than a small input.
    if (seconds != 0 && done % 256 == 0 && std::chrono::steady_clock::now() >= deadline) break;
    // The temporary string lives until the end of this statement, so the pointer kept by run_one
    // stays valid throughout.
    run_one(mutator.mutate(corpus));
  }
  // With the same build and corpus, passing the printed seed and number of runs repeats the same
  // edits.
  std::printf("%.*s: %zu inputs replayed, %llu mutated runs, seed %llu\n", name_len, name, corpus.size(),
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(seed));
  return 0;
}

}  // namespace td::testing
