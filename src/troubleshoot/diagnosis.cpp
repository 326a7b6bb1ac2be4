/*
 * Turns the text of a failed connection into advice: a problem, an explanation, steps, and in some
 * cases a script or a local fix. diagnose_connection_error lowercases the error, tests for causes
 * shared by both engines, then branches by engine; a refused SQL Server connection goes on to
 * sql_server_refused, which looks at the instances registered on this machine. The first match
 * wins, so the order of the tests is part of the logic. Text that matches nothing gives nullopt,
 * which serialize_diagnosis writes as null. Scripts are only returned as text.
 */
#include "troubleshoot/diagnosis.h"

#include <initializer_list>
#include <utility>

#include "json/text.h"
#include "rules/text.h"

namespace td {

namespace {

// A case-sensitive substring search, so phrases must be written in lowercase to match text from
// ascii_lower. An empty phrase would match everything, and an empty list matches nothing.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// Fixes the engine to SQL Server, since the scripts that use it are T-SQL.
std::string bracket(std::string_view name) { return quote_ident(Engine::sql_server, name); }

// Doubles each single quote so that the text cannot end the literal early: it's becomes N'it''s'.
// The N prefix makes it a Unicode literal, which keeps characters outside the database's code
// page.
std::string unicode_literal(std::string_view text) {
  std::string out = "N'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// Uses the username in two forms: bracketed where T-SQL wants an identifier, and as a literal for
// SUSER_ID and USER_ID, which take a name as text. The IF checks let the script run whether or not
// the login and user are already there. The <password> mark is left for the user to replace; the
// profile's own password is not read here.
std::string login_script(const ConnectionProfile& p) {
  const std::string user = bracket(p.username);
  const std::string lit = unicode_literal(p.username);
  std::string s;
  s += "-- 1. Allow SQL Server logins as well as Windows logins (restart SQL Server afterwards)\n";
  // A raw string, so the backslashes of the registry path reach the script unchanged. The newline
  // is a separate ordinary literal because \n inside a raw string would be two characters.
  s += R"(EXEC xp_instance_regwrite N'HKEY_LOCAL_MACHINE', N'Software\Microsoft\MSSQLServer\MSSQLServer', N'LoginMode', REG_DWORD, 2;)"
       "\n";
  s += "\n";
  s += "-- 2. Create the login, or reset its password and enable it\n";
  s += "IF SUSER_ID(" + lit + ") IS NULL\n";
  s += "    CREATE LOGIN " + user + " WITH PASSWORD = N'<password>', CHECK_POLICY = OFF;\n";
  s += "ELSE\n";
  s += "    ALTER LOGIN " + user + " WITH PASSWORD = N'<password>';\n";
  // IF and ELSE each govern one statement in T-SQL, so this line runs after either branch and also
  // enables a login that existed but was disabled.
  s += "ALTER LOGIN " + user + " ENABLE;\n";
  s += "\n";
  s += "-- 3. Give it access to the database and the diagnostic views\n";
  s += "USE " + bracket(p.database) + ";\n";
  s += "IF USER_ID(" + lit + ") IS NULL CREATE USER " + user + " FOR LOGIN " + user + ";\n";
  s += "GRANT VIEW DATABASE STATE TO " + user + ";\n";
  // SQL Server grants server-level permissions only while the current database is master, hence
  // the switch after the database-level grant.
  s += "USE master;\n";
  s += "GRANT VIEW SERVER STATE TO " + user + ";";
  return s;
}

std::string host_port(const ConnectionProfile& p) { return p.host + ":" + std::to_string(p.port); }

constexpr const char* kLoginLabel = "T-SQL, in SSMS connected as an administrator (Windows authentication works)";

// Narrows the cause step by step: no list of instances, an empty list, a stopped service, TCP/IP
// off, a different port, and last a pending restart. Each test relies on the earlier ones having
// returned; ports, for example, are compared only once the service is known to run with TCP/IP on.
// Null and empty lists differ: nullopt means nothing is known about local instances and gives the
// general answer, while an empty list is read as no SQL Server on this machine.
Diagnosis sql_server_refused(const ConnectionProfile& p, const std::optional<std::vector<LocalInstance>>& instances) {
  const std::string hp = host_port(p);
  const std::string port = std::to_string(p.port);
  // The general answer, used when there is no instance list and when the instance's port cannot be
  // read. It names no instance and carries no script or local fix, so it fits both.
  auto nothing_listening = [&] {
    Diagnosis d{
        .problem = "Nothing is accepting connections on " + hp + ".",
        .detail =
            "The machine answered, but no SQL Server is listening on that port. Almost always one of three things: "
            "TCP/IP is switched off (the default on Developer and Express editions), the instance uses a different "
            "port — named instances like SQLEXPRESS pick a dynamic one — or the service is stopped.",
    };
    d.steps.push_back("Check the SQL Server service is running on the database server.");
    // The returned vector lives until the loop ends and nobody else uses it, so its strings can be
    // moved out.
    for (auto& step : build_tcp_manual_steps(p.port)) d.steps.push_back(std::move(step));
    d.steps.push_back("If the server is another machine, also allow the port through its firewall.");
    return d;
  };

  if (!instances) return nothing_listening();
  if (instances->empty()) {
    return Diagnosis{
        .problem = "There is no SQL Server installed on this machine.",
        .detail = "The connection points at " + p.host +
                  ", but no SQL Server instance is registered here. If the database is on another computer, put that "
                  "computer's name or IP address in Host.",
        .steps = {"Click Edit and change Host to the database server's address."},
    };
  }

  // The result is dereferenced with no null check, so the return for an empty list must stay above
  // this line.
  const LocalInstance& instance = *pick_instance(*instances, p.port);
  const std::string& name = instance.name;
  // Built once for the branches below. Each of them moves it and returns at once, so it is never
  // used after a move.
  DiagnosisScript script{.label = "PowerShell, as Administrator, on this machine",
                         .body = enable_tcp_script(name, p.port, instance.service)};

  if (!instance.running) {
    return Diagnosis{
        .problem = "The SQL Server service for " + name + " is stopped.",
        .detail = "Nothing is listening on " + hp + " because the " + instance.service + " service is not running.",
        .steps = {"Start it: Services → SQL Server (" + name + ") → Start, or use “Fix it for me”.",
                  "Set its startup type to Automatic if it should always run."},
        .script = std::move(script),
        .local_fix = LocalFix::enable_tcp,
    };
  }
  if (!instance.tcp_enabled) {
    Diagnosis d{
        .problem = "TCP/IP is switched off for SQL Server (" + name + ").",
        .detail = "The service is running, but it only accepts local Shared Memory connections — so nothing is "
                  "listening on port " +
                  port +
                  ". TCP/IP is off by default on Developer and Express editions, and this app connects over TCP.",
        .steps = {"Use “Fix it for me” below (Windows will ask for administrator permission), or do it by hand:"},
        .script = std::move(script),
        .local_fix = LocalFix::enable_tcp,
    };
    // The first step ends in "do it by hand:", so the manual steps must follow it directly.
    for (auto& step : build_tcp_manual_steps(p.port)) d.steps.push_back(std::move(step));
    return d;
  }
  // Without a readable port there is nothing to compare with the profile, so the general answer is
  // given.
  auto listening = parse_instance_port(instance);
  if (!listening) return nothing_listening();
  // With 50123 read from the instance and 1433 in the profile, the steps offer both ways out:
  // change Port to 50123, or fix the instance to 1433.
  if (*listening != p.port) {
    const std::string other = std::to_string(*listening);
    return Diagnosis{
        .problem = "SQL Server (" + name + ") listens on port " + other + ", not " + port + ".",
        .detail = "TCP/IP is on, but on a different port. Named instances such as SQLEXPRESS pick a dynamic port "
                  "unless one is set.",
        .steps = {"Click Edit and change Port to " + other + ".",
                  "Or give the instance a fixed port " + port + " with “Fix it for me” (restarts SQL Server)."},
        .script = std::move(script),
        .local_fix = LocalFix::enable_tcp,
    };
  }
  // Reached only when the service runs, TCP/IP is on and the configured port equals the profile's.
  // The settings then look right although the connection was refused, which leaves a restart that
  // has not happened yet.
  return Diagnosis{
      .problem = "SQL Server (" + name + ") is configured for TCP but is not accepting connections yet.",
      .detail = "TCP/IP settings only take effect when the service restarts. If they were changed since it last "
                "started, it is still running with the old ones.",
      .steps = {"Restart the SQL Server service, or use “Fix it for me”."},
      .script = std::move(script),
      .local_fix = LocalFix::enable_tcp,
  };
}

}  // namespace

// Shared by the general answer and the TCP/IP-off answer. The restart comes last because the new
// settings take effect only when the service starts.
std::vector<std::string> build_tcp_manual_steps(std::uint16_t port) {
  return {
      "Open SQL Server Configuration Manager (run SQLServerManager16.msc or SQLServerManager17.msc if it is not in "
      "the Start menu).",
      "SQL Server Network Configuration → Protocols for <your instance> → right-click TCP/IP → Enable.",
      "TCP/IP → Properties → IP Addresses → IPAll: clear “TCP Dynamic Ports” and set “TCP Port” to " +
          std::to_string(port) + ".",
      "SQL Server Services → right-click SQL Server (<your instance>) → Restart.",
  };
}

// Names in the answer come from the profile, not from the error text. For example, "Connection
// refused" for a PostgreSQL profile with port 5432 sets only refused, passes the three shared
// tests and returns the answer that names host:5432. The instance list is read only for SQL
// Server.
std::optional<Diagnosis> diagnose_connection_error(const ConnectionProfile& p, std::string_view error,
                                                   const std::optional<std::vector<LocalInstance>>& instances) {
  const std::string text = ascii_lower(error);
  // The clients here are libpq and FreeTDS on Linux: their wording for the same
  // failures joins the lists.
  const bool refused = contains_any(
      text, {"actively refused", "connection refused", "os error 10061", "os error 111)", "os error 61)"});
  // The closing bracket marks the end of the number. Without it, "os error 110" would also be
  // found in "os error 11001", which belongs to host_not_found.
  const bool timed_out =
      contains_any(text, {"timed out", "os error 10060", "os error 110)", "os error 60)", "timeout expired"});
  const bool host_not_found =
      contains_any(text, {"no such host", "failed to lookup address", "os error 11001", "name or service not known",
                          "nodename nor servname", "could not translate host name",
                          "temporary failure in name resolution"});

  // Concerns the saved profile and not the server, so it holds for either engine and is settled
  // before any network cause.
  if (text.find("no password is saved") != std::string::npos) {
    return Diagnosis{
        .problem = "This connection has no password saved.",
        .detail = "Passwords live in your operating system's keychain, and there is none for this connection — it "
                  "may have been saved without one, or removed from the keychain.",
        .steps = {"Click Edit, type the password, and Save."},
    };
  }
  // Stands before the timeout test: if a message matches both lists, the failed name lookup is the
  // cause to report, since without an address there was no server to wait for.
  if (host_not_found) {
    return Diagnosis{
        .problem = "The host name “" + p.host + "” could not be found.",
        .detail = "Nothing answered to that name on this network. It may be misspelt, only resolvable on a VPN you "
                  "are not connected to, or it may need to be an IP address.",
        .steps = {"Check the spelling of the host in Edit.", "If the server is on a VPN or office network, connect to "
                                                              "it first.",
                  "Try the server's IP address instead of its name."},
    };
  }
  if (timed_out) {
    Diagnosis d{
        .problem = host_port(p) + " did not answer.",
        .detail = "The connection attempt waited and got no reply at all — not a refusal. That is what a firewall "
                  "dropping the traffic looks like, or an address that is not reachable from this network.",
        .steps = {"From this machine, run: Test-NetConnection " + p.host + " -Port " + std::to_string(p.port),
                  "If that fails, the database server's firewall, a network firewall, or a missing VPN connection is "
                  "blocking the port."},
    };
    // The script is PowerShell for Windows Firewall, so a PostgreSQL timeout keeps just the two
    // general steps. The step says "script below", so step and script must be set together. No
    // local fix is offered, because the script belongs on the database server, which may be
    // another machine.
    if (p.engine == Engine::sql_server) {
      d.steps.push_back("On the database server, allow the port through Windows Firewall (script below, as Administrator).");
      d.script = DiagnosisScript{
          .label = "PowerShell, as Administrator, on the database server",
          .body = "New-NetFirewallRule -DisplayName \"SQL Server " + std::to_string(p.port) +
                  "\" -Direction Inbound -Protocol TCP -LocalPort " + std::to_string(p.port) + " -Action Allow"};
    }
    return d;
  }

  // From here the wording depends on the engine. Both cases return on every path, so neither falls
  // through to the next.
  switch (p.engine) {
    case Engine::postgres: {
      if (refused) {
        return Diagnosis{
            .problem = "Nothing is accepting connections on " + host_port(p) + ".",
            .detail = "No PostgreSQL is listening there: the service is stopped, it listens on a different port, or "
                      "it only listens on localhost (listen_addresses) while you are connecting from elsewhere.",
            .steps = {"Check the PostgreSQL service is running.", "Check the port: SHOW port; in psql on the server.",
                      "For a remote connection, set listen_addresses = '*' in postgresql.conf and restart."},
        };
      }
      if (text.find("password authentication failed") != std::string::npos) {
        std::string role;
        // Doubles each double quote for a PostgreSQL quoted identifier: a role named a"b is
        // written "a""b" in the ALTER ROLE below.
        for (char c : p.username) {
          role += c;
          if (c == '"') role += '"';
        }
        return Diagnosis{
            .problem = "PostgreSQL refused the password for “" + p.username + "”.",
            .detail = "The role exists or the server would have said otherwise, but the password does not match.",
            .steps = {"Re-enter the password in Edit."},
            .script = DiagnosisScript{.label = "SQL, as a superuser",
                                      .body = "ALTER ROLE \"" + role + "\" WITH LOGIN PASSWORD '<password>';"},
        };
      }
      // Must stay above the encryption test: PostgreSQL's message about a missing pg_hba.conf
      // entry can also mention SSL, as in "SSL off", and would match there.
      if (text.find("pg_hba.conf") != std::string::npos) {
        return Diagnosis{
            .problem = "PostgreSQL does not allow connections from this machine.",
            .detail = "pg_hba.conf lists which addresses may connect as which user, and this machine is not on it.",
            .steps = {"Add a line to pg_hba.conf on the server (below), replacing the address with this machine's IP.",
                      "Reload the configuration: SELECT pg_reload_conf();"},
            .script = DiagnosisScript{.label = "pg_hba.conf line",
                                      .body = "host  " + p.database + "  " + p.username +
                                              "  <this-machine-ip>/32  scram-sha-256"},
        };
      }
      // PostgreSQL uses this wording for a missing database and a missing role alike, so the
      // answer covers both.
      if (text.find("does not exist") != std::string::npos) {
        return Diagnosis{
            .problem = "The database or role does not exist.",
            .detail = "The server is reachable and answered, but it has no database or user with the name in this "
                      "connection.",
            .steps = {R"(Check the database and username in Edit — \l and \du in psql list them.)"},
        };
      }
      // These short words can turn up in messages with another cause, so they are tried after the
      // more specific phrases.
      if (contains_any(text, {"ssl", "tls", "certificate"})) {
        return Diagnosis{
            .problem = "The encrypted connection could not be set up.",
            .detail = "The server either does not have SSL enabled or presents a certificate this machine does not "
                      "trust.",
            .steps = {"Tick “Trust the server's certificate without verifying it” in Edit.",
                      "If the server has no SSL at all, untick “Encrypt the connection”."},
        };
      }
      // No known phrase matched, so no diagnosis is given instead of a guess.
      return std::nullopt;
    }
    case Engine::sql_server: {
      if (refused) return sql_server_refused(p, instances);
      // "Cannot open database" messages also say "The login failed.", so they are
      // told apart first.
      if (text.find("cannot open database") != std::string::npos) {
        const std::string user = bracket(p.username);
        return Diagnosis{
            .problem = "The login cannot open the database “" + p.database + "”.",
            .detail = "Either there is no database with that name on this server, or the login exists but has not "
                      "been given a user in it.",
            .steps = {"Check the database name in Edit — look for it in SSMS under Databases.",
                      "If it is there, map the login into it with the script below."},
            .script = DiagnosisScript{.label = "T-SQL, as an administrator",
                                      .body = "USE " + bracket(p.database) + ";\nCREATE USER " + user +
                                              " FOR LOGIN " + user + ";\nGRANT VIEW DATABASE STATE TO " + user + ";"},
        };
      }
      if (text.find("login failed") != std::string::npos) {
        // With no list the pointer is null and pick_instance is not called. The null check on the
        // next line guards login_mode; when no instance was picked, the general login answer below
        // applies.
        const LocalInstance* picked = instances ? pick_instance(*instances, p.port) : nullptr;
        // Mode 1 is the Windows-only setting, which login_script changes to 2. The cause is known
        // here, so this is the one branch that offers enable_sql_logins.
        if (picked != nullptr && picked->login_mode == 1) {
          return Diagnosis{
              .problem = "This SQL Server only accepts Windows logins.",
              .detail = "The instance is in Windows Authentication mode, so every SQL Server login — including “" +
                        p.username + "” — is refused regardless of the password.",
              .steps = {"Use “Fix it for me” to switch it to SQL Server and Windows Authentication mode (restarts SQL "
                        "Server), or in SSMS: server → Properties → Security → “SQL Server and Windows "
                        "Authentication mode”, then restart.",
                        "Then make sure the login exists and has a password — the script below does both."},
              .script = DiagnosisScript{.label = kLoginLabel, .body = login_script(p)},
              .local_fix = LocalFix::enable_sql_logins,
          };
        }
        // The cause is still open here, so the steps go through the candidates and no local fix is
        // offered. The script is the same as above, as it both creates a missing login and repairs
        // an existing one.
        return Diagnosis{
            .problem = "SQL Server refused the login “" + p.username + "”.",
            .detail = "SQL Server deliberately gives the same message for a wrong password, a login that does not "
                      "exist, a disabled login, and a server that only accepts Windows logins. The server's error log "
                      "says which one.",
            .steps = {"Re-enter the password in Edit — it is case-sensitive.",
                      "Check the server allows SQL Server logins: SSMS → server → Properties → Security.",
                      "Check the login exists and is enabled — the script below creates or repairs it."},
            .script = DiagnosisScript{.label = kLoginLabel, .body = login_script(p)},
        };
      }
      // Names such as UnknownIssuer are listed as one lowercase word because ascii_lower changes
      // only the case and adds no spaces.
      if (contains_any(text, {"certificate", "unknownissuer", "invalidcertificate", "handshake", "tls", "encryption"})) {
        return Diagnosis{
            .problem = "The encrypted connection could not be set up.",
            .detail = "Most internal SQL Servers use a certificate they generated themselves, which is not signed by "
                      "anyone this machine trusts. Older servers may not support encryption at all.",
            .steps = {"Click Edit and tick “Trust the server's certificate without verifying it”.",
                      "If it still fails, untick “Encrypt the connection” — only on a network you trust."},
        };
      }
      return std::nullopt;
    }
  }
  // Both engines have returned by now; an Engine value outside the two would be undefined
  // behaviour here.
  std::unreachable();
}

// Writes the JSON by hand in a fixed key order. A diagnosis always gets all five keys: a missing
// script or fix becomes null and an empty step list becomes [], so a reader need not test for
// absent keys.
std::string serialize_diagnosis(const std::optional<Diagnosis>& diagnosis) {
  if (!diagnosis) return "null";
  std::string out = "{\"problem\":";
  json::write_string(out, diagnosis->problem);
  out += ",\"detail\":";
  json::write_string(out, diagnosis->detail);
  out += ",\"steps\":[";
  for (std::size_t i = 0; i < diagnosis->steps.size(); ++i) {
    // A comma goes before each step but the first, so two steps give ["a","b"] with none trailing.
    if (i > 0) out += ',';
    json::write_string(out, diagnosis->steps[i]);
  }
  out += "],\"script\":";
  if (diagnosis->script) {
    out += "{\"label\":";
    json::write_string(out, diagnosis->script->label);
    out += ",\"body\":";
    json::write_string(out, diagnosis->script->body);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"local_fix\":";
  if (diagnosis->local_fix) {
    // The quotes are added by hand and the name skips json::write_string, so the names from
    // serialize_local_fix must need no escaping.
    out += '"';
    out += serialize_local_fix(*diagnosis->local_fix);
    out += '"';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace td
