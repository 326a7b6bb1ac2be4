#pragma once
// A stand-in for libFuzzer's driver, since g++ has none. The fuzz targets keep libFuzzer's
// LLVMFuzzerTestOneInput, so the same files also run under clang's -fsanitize=fuzzer.
//
//   NAME PATH...                          replay each file (every file of a folder) once
//   NAME --seconds N [--seed S] PATH...   then mutate the corpus for N seconds
//   NAME --runs N [--seed S] PATH...      then mutate for N inputs (the same ones for the same seed)
//
// When an input kills the process (a sanitizer report, an abort, a fatal signal) it is written to
// crash-input in the working folder.

#include <span>
#include <string_view>

namespace td::testing {

struct FuzzTarget {
  std::string_view name{};  // the program, as its messages name it
  // Fragments of the input language, so that mutations reach past the first syntax error.
  std::span<const std::string_view> tokens{};
};

// The whole of main(): 0 when every input ran clean, 2 for bad arguments or an unreadable corpus.
int run_fuzz_driver(int argc, char** argv, const FuzzTarget& target);

}  // namespace td::testing
