// td_bench_make_snapshot ENGINE TABLES FILE: writes the benchmarks' generated snapshot as a snapshot
// file, for timing and measuring the developer tool on the same bytes the benchmarks use.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "generated_snapshot.h"
#include "snapshot/file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: td_bench_make_snapshot postgres|sql_server TABLES FILE\n", stderr);
    return 2;
  }
  const std::string_view engine_name = argv[1];
  if (engine_name != "postgres" && engine_name != "sql_server") {
    std::fputs("engine must be postgres or sql_server\n", stderr);
    return 2;
  }
  const td::Engine engine = engine_name == "postgres" ? td::Engine::postgres : td::Engine::sql_server;
  const auto tables = std::strtoll(argv[2], nullptr, 10);
  if (tables < 1) {
    std::fputs("TABLES must be a positive number\n", stderr);
    return 2;
  }
  const auto bytes = td::encode_snapshot_file(td::bench::generated_snapshot(engine, tables));
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), out) != bytes->size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
