// Reading and writing a snapshot file of the benchmarks' generated 20k-table snapshot (about
// 40 MB), against simdjson parsing the same bytes into its DOM and walking every value, as the
// reference for what a parser can do on this machine. The file road is reading plus writing.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "generated_snapshot.h"
#include "reference_walk.h"
#include "snapshot/file.h"

namespace {

constexpr std::int64_t kTables = 20000;

const std::string& file_bytes() {
  static const std::string bytes = [] {
    auto encoded = td::encode_snapshot_file(td::bench::generated_snapshot(td::Engine::postgres, kTables));
    return encoded ? std::move(*encoded) : std::string();
  }();
  return bytes;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file_bytes().size()));
}

void BM_ReferenceParseAndWalk(benchmark::State& state) {
  const simdjson::padded_string padded(file_bytes());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the file");
      return;
    }
    benchmark::DoNotOptimize(td::bench::reference_walk(root));
  }
  set_bytes(state);
}

void BM_ReadSnapshotFile(benchmark::State& state) {
  for (auto _ : state) {
    auto snapshot = td::decode_snapshot_file(file_bytes());
    if (!snapshot) {
      state.SkipWithError(snapshot.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(snapshot);
  }
  set_bytes(state);
}

void BM_WriteSnapshotFile(benchmark::State& state) {
  const auto snapshot = td::decode_snapshot_file(file_bytes());
  if (!snapshot) {
    state.SkipWithError(snapshot.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto bytes = td::encode_snapshot_file(*snapshot);
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes(state);
}

// The file road as a user meets it: read a file, then write it back.
void BM_ReadAndWriteSnapshotFile(benchmark::State& state) {
  for (auto _ : state) {
    auto snapshot = td::decode_snapshot_file(file_bytes());
    if (!snapshot) {
      state.SkipWithError(snapshot.error().c_str());
      return;
    }
    auto bytes = td::encode_snapshot_file(*snapshot);
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes(state);
}

BENCHMARK(BM_ReferenceParseAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSnapshotFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSnapshotFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWriteSnapshotFile)->Unit(benchmark::kMillisecond);

}  // namespace
