/*
 * Names each engine; a value without a case reaches std::unreachable, which is undefined.
 */
#include "snapshot/records.h"

#include <utility>

namespace td {

const char* engine_display_name(Engine engine) {
  switch (engine) {
    case Engine::sql_server: return "SQL Server";
    case Engine::postgres: return "PostgreSQL";
  }
  std::unreachable();
}

}  // namespace td
