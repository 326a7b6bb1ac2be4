// analyse_snapshot over generated snapshots of 1k, 10k, 100k and 200k tables, each with a primary-key
// index and one secondary index, half of them with a foreign key, plus 50 statements. The
// "per_table" counter is the analysis time divided by the number of tables.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "generated_snapshot.h"

#include "rules/analyse.h"
#include "snapshot/records.h"

namespace {

void analyse_tables(benchmark::State& state, td::Engine engine) {
  const std::int64_t tables = state.range(0);
  const td::Snapshot snapshot = td::bench::generated_snapshot(engine, tables);
  const td::UtcTime now{1767312000, 0};
  std::size_t findings = 0;
  for (auto _ : state) {
    td::AnalysisResult result = td::analyse_snapshot(snapshot, now);
    findings = result.findings.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["tables"] = static_cast<double>(tables);
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["per_table"] = benchmark::Counter(
      static_cast<double>(tables), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AnalyseSqlServer(benchmark::State& state) { analyse_tables(state, td::Engine::sql_server); }
void BM_AnalysePostgres(benchmark::State& state) { analyse_tables(state, td::Engine::postgres); }

BENCHMARK(BM_AnalyseSqlServer)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePostgres)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
