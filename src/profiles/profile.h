#pragma once
// A saved connection. It never holds the password: that lives in the keychain under `id`.

#include <cstdint>
#include <string>

#include "json/uuid.h"
#include "snapshot/records.h"

namespace td {

enum class Environment { production, staging, development };

struct ConnectionProfile {
  Uuid id{};
  std::string name{};
  Engine engine = Engine::sql_server;
  std::string host{};
  std::uint16_t port = 0;
  std::string database{};
  std::string username{};
  bool encrypt = true;
  bool trust_server_certificate = false;
  Environment environment = Environment::production;
  bool allow_apply = false;
  std::uint64_t query_timeout_seconds = 30;
  bool operator==(const ConnectionProfile&) const = default;
};

}  // namespace td
