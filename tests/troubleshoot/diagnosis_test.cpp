/*
 * Checks how a profile, a client's failure text and an optional list of local SQL Server instances
 * become a diagnosis: a problem sentence, steps, a script and a local fix. Small builders supply
 * the inputs, and no test here opens a connection. One table pins which diagnosis wins, a second
 * the phrases that are recognised, and a golden file the complete JSON. The remaining tests spell
 * out scripts and steps where quoting, names or ports are filled in.
 */
#include "troubleshoot/diagnosis.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace td {
namespace {

// The defaults describe a server on another computer. Expected texts repeat db01, 1433, Sales and
// app, so a changed default breaks them; tests of the local machine pass "localhost".
ConnectionProfile sql_server(std::string host = "db01", std::uint16_t port = 1433) {
  return ConnectionProfile{.name = "Main", .engine = Engine::sql_server, .host = std::move(host), .port = port,
                           .database = "Sales", .username = "app"};
}

// The address is local, yet the tests pass no instance list with this profile: the instances
// describe SQL Server services.
ConnectionProfile postgres() {
  return ConnectionProfile{.name = "PG", .engine = Engine::postgres, .host = "127.0.0.1", .port = 5432,
                           .database = "shop", .username = "reporter"};
}

// An instance is described by its state, its fixed port and its dynamic port. For the login mode,
// the table below uses 1 for Windows logins only, 2 for both kinds and no value for unknown, so
// the default of 2 keeps the mode from being the cause.
LocalInstance instance(std::string name, bool running, bool tcp, std::string tcp_port, std::string dynamic = "",
                       std::optional<std::int64_t> login_mode = 2) {
  // Worked out before `name` is moved from on the next line. "SQLEXPRESS" gives
  // "MSSQL$SQLEXPRESS", while the default instance "MSSQLSERVER" is its own service name.
  std::string service = name == "MSSQLSERVER" ? name : "MSSQL$" + name;
  return LocalInstance{.name = std::move(name), .service = std::move(service), .running = running,
                       .tcp_enabled = tcp, .tcp_port = std::move(tcp_port), .dynamic_port = std::move(dynamic),
                       .login_mode = login_mode};
}

using Instances = std::optional<std::vector<LocalInstance>>;

// The problem sentence names the diagnosis; the table checks the decision order.
TEST(Diagnosis, DecisionTable) {
  const std::string none;
  struct Case {
    const char* name;
    ConnectionProfile profile;
    std::string error;
    // No value means that no list was made, an empty list that none was found. A refused
    // connection then gives the general "Nothing is accepting connections" with 6 steps in the
    // first case, and "There is no SQL Server installed on this machine." with 1 step in the
    // second.
    Instances instances;
    std::string problem;  // empty: no diagnosis
    // Follows from the instance. Mode 1 with a failed login offers enable_sql_logins; a stopped
    // service, TCP switched off, another port or a port not yet accepting offers enable_tcp. An
    // instance with neither a fixed nor a dynamic port offers nothing and falls back to the
    // general diagnosis.
    std::optional<LocalFix> fix;
    // Only the number of steps is compared here; their wording is left to the golden file and the
    // tests below.
    std::size_t steps;
  };
  // Some texts fit two diagnoses, and their rows fix the order. "Login failed: failed to lookup
  // address information" is a host that was not found, "connection refused; then the operation
  // timed out" is a time-out, and "Cannot open database" wins over the "login failed" in the same
  // message. Host names in the answers come from the profile, not from the text: the row that
  // mentions "nohost" expects 127.0.0.1.
  const Case cases[] = {
      {"no password", sql_server(), "No password is saved for this connection.", std::nullopt,
       "This connection has no password saved.", std::nullopt, 1},
      {"host not found beats login failed", sql_server(), "Login failed: failed to lookup address information",
       std::nullopt, "The host name “db01” could not be found.", std::nullopt, 3},
      {"libpq host not found", postgres(),
       "connect to 127.0.0.1:5432: could not translate host name \"nohost\" to address: Name or service not known",
       std::nullopt, "The host name “127.0.0.1” could not be found.", std::nullopt, 3},
      {"resolver temporary failure", sql_server(), "connect to db01:1433: Temporary failure in name resolution",
       std::nullopt, "The host name “db01” could not be found.", std::nullopt, 3},
      {"pg wrong password", postgres(),
       "connect to 127.0.0.1:5432: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
       "authentication failed for user \"reporter\"",
       std::nullopt, "PostgreSQL refused the password for “reporter”.", std::nullopt, 1},
      {"pg hba", postgres(),
       "connect to 127.0.0.1:5432: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  no pg_hba.conf "
       "entry for host \"127.0.0.1\", user \"x\", database \"shop\", no encryption",
       std::nullopt, "PostgreSQL does not allow connections from this machine.", std::nullopt, 2},
      {"pg unknown database", postgres(),
       "connect to 127.0.0.1:5432: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database "
       "\"nope\" does not exist",
       std::nullopt, "The database or role does not exist.", std::nullopt, 1},
      {"pg certificate", postgres(),
       "connect to 127.0.0.1:5432: connection to server at \"127.0.0.1\", port 5432 failed: SSL error: certificate "
       "verify failed",
       std::nullopt, "The encrypted connection could not be set up.", std::nullopt, 2},
      {"pg refused", postgres(),
       "connect to 127.0.0.1:5432: connection to server at \"127.0.0.1\", port 5432 failed: Connection refused\n\tIs "
       "the server running on that host and accepting TCP/IP connections?",
       std::nullopt, "Nothing is accepting connections on 127.0.0.1:5432.", std::nullopt, 3},
      {"pg time-out", postgres(), "connect to 127.0.0.1:5432: timeout expired", std::nullopt,
       "127.0.0.1:5432 did not answer.", std::nullopt, 2},
      {"refused and timed out", sql_server(), "connection refused; then the operation timed out", std::nullopt,
       "db01:1433 did not answer.", std::nullopt, 3},
      {"sql server closed port, another computer", sql_server(),
       "connect to db01:1433: Connection refused (os error 111)", std::nullopt,
       "Nothing is accepting connections on db01:1433.", std::nullopt, 6},
      {"sql server time-out", sql_server(), "connect to db01:1433: Connection timed out (os error 110)", std::nullopt,
       "db01:1433 did not answer.", std::nullopt, 3},
      {"login failed, no list", sql_server(), "SQL Server login failed: LOGIN FAILED for user 'app'.", std::nullopt,
       "SQL Server refused the login “app”.", std::nullopt, 3},
      {"login failed, windows only", sql_server("localhost"), "Login failed for user 'app'.",
       Instances{{instance("MSSQLSERVER", true, true, "1433", "", 1)}}, "This SQL Server only accepts Windows logins.",
       LocalFix::enable_sql_logins, 2},
      {"login failed, mixed mode", sql_server("localhost"), "Login failed for user 'app'.",
       Instances{{instance("MSSQLSERVER", true, true, "1433", "", 2)}}, "SQL Server refused the login “app”.",
       std::nullopt, 3},
      {"login failed, mode unknown", sql_server("localhost"), "Login failed for user 'app'.",
       Instances{{instance("MSSQLSERVER", true, true, "1433", "", std::nullopt)}},
       "SQL Server refused the login “app”.", std::nullopt, 3},
      // The server's message for a database it cannot open also says "The login failed."
      {"cannot open database", sql_server(),
       "SQL Server login failed: Cannot open database \"Sales\" requested by the login. The login failed.",
       std::nullopt, "The login cannot open the database “Sales”.", std::nullopt, 2},
      {"sql server certificate", sql_server(), "TLS handshake failed: certificate verify failed", std::nullopt,
       "The encrypted connection could not be set up.", std::nullopt, 2},
      {"unrecognised", sql_server(), "something else entirely", std::nullopt, none, std::nullopt, 0},
      {"pg unrecognised", postgres(), "server closed the connection unexpectedly", std::nullopt, none, std::nullopt,
       0},
      {"local, empty list", sql_server("localhost"), "actively refused (os error 10061)", Instances{std::vector<LocalInstance>{}},
       "There is no SQL Server installed on this machine.", std::nullopt, 1},
      {"local, stopped", sql_server("localhost"), "Connection refused (os error 111)",
       Instances{{instance("SQLEXPRESS", false, true, "1433")}}, "The SQL Server service for SQLEXPRESS is stopped.",
       LocalFix::enable_tcp, 2},
      {"local, tcp off", sql_server("localhost"), "No connection could be made because the target machine actively "
                                                  "refused it. (os error 10061)",
       Instances{{instance("MSSQLSERVER", true, false, "")}}, "TCP/IP is switched off for SQL Server (MSSQLSERVER).",
       LocalFix::enable_tcp, 5},
      {"local, other port", sql_server("localhost"), "Connection refused (os error 111)",
       Instances{{instance("SQLEXPRESS", true, true, "", "49731")}},
       "SQL Server (SQLEXPRESS) listens on port 49731, not 1433.", LocalFix::enable_tcp, 2},
      {"local, same port", sql_server("localhost"), "Connection refused (os error 111)",
       Instances{{instance("MSSQLSERVER", true, true, "1433")}},
       "SQL Server (MSSQLSERVER) is configured for TCP but is not accepting connections yet.", LocalFix::enable_tcp,
       1},
      {"local, no port", sql_server("localhost"), "Connection refused (os error 111)",
       Instances{{instance("MSSQLSERVER", true, true, "", "")}}, "Nothing is accepting connections on localhost:1433.",
       std::nullopt, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = diagnose_connection_error(c.profile, c.error, c.instances);
    // A row without a problem expects no diagnosis at all, so its fix and step count are not
    // looked at, and the checks below, which read the diagnosis, are skipped.
    if (c.problem.empty()) {
      EXPECT_FALSE(d.has_value());
      continue;
    }
    // An assertion rather than an expectation, because the next lines dereference the result. A
    // failure here ends the test and leaves the later rows unchecked.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->problem, c.problem);
    EXPECT_EQ(d->local_fix, c.fix);
    EXPECT_EQ(d->steps.size(), c.steps);
  }
}

// Each phrase of the three lists, in another letter case, with the wording of this
// platform's clients among them.
TEST(Diagnosis, PhraseListsMatchInAnyLetterCase) {
  // These sentences are built from the host and port that sql_server() gives by default, the
  // profile each row below is diagnosed with.
  const std::string refused = "Nothing is accepting connections on db01:1433.";
  const std::string timed_out = "db01:1433 did not answer.";
  const std::string not_found = "The host name “db01” could not be found.";
  struct Case {
    const char* text;
    // Refers to one of the three strings above, which therefore have to be declared before the
    // table and outlive it.
    const std::string& problem;
  };
  // Systems number the same failure differently, so each number needs its own row: a refused
  // connection is 10061 on Windows, 111 on Linux and 61 on macOS, and a time-out is 10060, 110 and
  // 60. The odd capitals are deliberate input, since the match has to ignore letter case.
  const Case cases[] = {
      {"target machine ACTIVELY REFUSED it", refused},
      {"Connection Refused", refused},
      {"(OS Error 10061)", refused},
      {"(os error 111)", refused},
      {"(os error 61)", refused},
      {"Operation Timed Out", timed_out},
      {"(os error 10060)", timed_out},
      {"(os error 110)", timed_out},
      {"(os error 60)", timed_out},
      {"Timeout Expired", timed_out},
      {"No Such Host is known", not_found},
      {"Failed To Lookup Address information", not_found},
      {"(os error 11001)", not_found},
      {"Name or service not known", not_found},
      {"NODENAME nor servname provided", not_found},
      {"Could not translate host name \"db01\" to address", not_found},
      {"Temporary failure in name resolution", not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The profile is for SQL Server in every row, so wording from PostgreSQL's client, such as
    // "Timeout Expired", has to be recognised whatever the engine.
    auto d = diagnose_connection_error(sql_server(), c.text, std::nullopt);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->problem, c.problem);
  }
  // The closing parenthesis belongs to the code: a longer number is another error.
  EXPECT_FALSE(diagnose_connection_error(sql_server(), "(os error 1110)", std::nullopt).has_value());
}

// Every diagnosis in full, in its JSON form: the golden file holds one line per case.
TEST(Diagnosis, EveryDiagnosisMatchesTheGoldenFile) {
  // `remote` and `local` differ only in the host. That difference alone does not select a local
  // diagnosis in these rows: the cases that expect one also pass a list.
  const ConnectionProfile remote = sql_server("db01.example");
  const ConnectionProfile local = sql_server("localhost");
  const ConnectionProfile pg{.name = "PG", .engine = Engine::postgres, .host = "pg01.example", .port = 5432,
                             .database = "shop", .username = "reporter"};
  // Shared by D13 to D17, which also share the profile, so the instance list alone decides between
  // them: empty, stopped, TCP off, another port, and the same port.
  const std::string refused = "connect to localhost:1433: Connection refused (os error 111)";
  struct Case {
    const char* id;
    // The profiles above are referred to, not copied, and have to outlive the table.
    const ConnectionProfile& profile;
    std::string error;
    Instances instances;
  };
  // The order of the rows is the order of the golden file's lines, so a row added, moved or
  // renamed here needs the same change there. D8 and D9 carry the same login failure; D8 adds an
  // instance in mode 1, which turns it into the Windows-logins diagnosis.
  const Case cases[] = {
      {"D1", pg, "No password is saved for this connection.", std::nullopt},
      {"D2", remote, "connect to db01.example:1433: Name or service not known", std::nullopt},
      {"D3", pg, "FATAL:  password authentication failed for user \"reporter\"", std::nullopt},
      {"D4", pg, "FATAL:  no pg_hba.conf entry for host \"10.0.0.5\"", std::nullopt},
      {"D5", pg, "FATAL:  database \"shop\" does not exist", std::nullopt},
      {"D6", pg, "SSL error: certificate verify failed", std::nullopt},
      {"D7", pg, "connect to pg01.example:5432: Connection refused", std::nullopt},
      {"D8", local, "SQL Server login failed: Login failed for user 'app'.",
       Instances{{instance("MSSQLSERVER", true, true, "1433", "", 1)}}},
      {"D9", remote, "SQL Server login failed: Login failed for user 'app'.", std::nullopt},
      {"D10", remote, "Cannot open database \"Sales\" requested by the login. The login failed.", std::nullopt},
      {"D11", remote, "TLS handshake failed: certificate verify failed", std::nullopt},
      {"D12", remote, "connect to db01.example:1433: Connection refused (os error 111)", std::nullopt},
      {"D13", local, refused, Instances{std::vector<LocalInstance>{}}},
      {"D14", local, refused, Instances{{instance("SQLEXPRESS", false, true, "1433")}}},
      {"D15", local, refused, Instances{{instance("MSSQLSERVER", true, false, "")}}},
      {"D16", local, refused, Instances{{instance("SQLEXPRESS", true, true, "", "49731")}}},
      {"D17", local, refused, Instances{{instance("MSSQLSERVER", true, true, "1433")}}},
      {"D18", remote, "connect to db01.example:1433: Connection timed out (os error 110)", std::nullopt},
      {"D18 PostgreSQL", pg, "connect to pg01.example:5432: timeout expired", std::nullopt},
  };
  std::string produced;
  for (const auto& c : cases) {
    // Each line is the id, a space, the JSON and a line feed, the last line included. The id is
    // made a std::string first because two C strings cannot be joined with +.
    produced += std::string(c.id) + " " +
                serialize_diagnosis(diagnose_connection_error(c.profile, c.error, c.instances)) + "\n";
  }
  // Binary mode keeps line endings as they are stored, as the comparison is byte for byte.
  std::ifstream in(std::string(TD_FIXTURES) + "/troubleshoot/diagnoses.txt", std::ios::binary);
  // Stops here so that a missing file is reported as such and not as a difference from an empty
  // text.
  ASSERT_TRUE(in) << "missing fixture troubleshoot/diagnoses.txt";
  const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // One comparison covers all the cases, so a single changed word in any problem, step or script
  // fails the test until the file agrees.
  EXPECT_EQ(produced, golden);
}

// Pins the form itself: the order of the keys, null for a script or fix that is absent, and the
// dash written as plain UTF-8 without an escape.
TEST(Diagnosis, NoPasswordJsonIsExact) {
  auto d = diagnose_connection_error(postgres(), "No password is saved for this connection.", std::nullopt);
  EXPECT_EQ(serialize_diagnosis(d),
            R"({"problem":"This connection has no password saved.","detail":"Passwords live in your operating system's keychain, and there is none for this connection — it may have been saved without one, or removed from the keychain.","steps":["Click Edit, type the password, and Save."],"script":null,"local_fix":null})");
  // No diagnosis is still valid JSON: the bare word null, not an empty text.
  EXPECT_EQ(serialize_diagnosis(std::nullopt), "null");
}

// Looks at the two ends of a long script instead of all of it. The start shows the label and the
// first line, the end shows the last command and the fix that follows it.
TEST(Diagnosis, ScriptAndFixAreWrittenInJson) {
  auto d = diagnose_connection_error(sql_server("localhost"), "Connection refused (os error 111)",
                                     Instances{{instance("MSSQLSERVER", true, true, "1433")}});
  auto json = serialize_diagnosis(d);
  // In the raw string \n is a backslash and an n, which is how JSON writes a line feed inside a
  // string. An ordinary literal would search for a real line feed and find none.
  EXPECT_NE(json.find(R"("script":{"label":"PowerShell, as Administrator, on this machine","body":"$ErrorActionPreference = 'Stop'\n)"),
            std::string::npos);
  // The service name is the one instance() derived, here the same as the instance's name. Matching
  // up to the closing brace also shows that local_fix is the last key and is written by its
  // enumerator's name.
  EXPECT_TRUE(json.ends_with(R"(Restart-Service 'MSSQLSERVER' -Force"},"local_fix":"enable_tcp"})")) << json;
}

TEST(Diagnosis, LoginScriptQuotesTheNames) {
  auto profile = sql_server();
  // Holds both characters that T-SQL quoting has to double, each in a different place. Inside
  // N'...' the apostrophe is doubled, giving N'o''brien]x'; inside [...] the closing bracket is,
  // giving [o'brien]]x]. Doubling the wrong one would name another login or break the statement.
  profile.username = "o'brien]x";
  // Becomes [Sales]]DB] in the USE statement.
  profile.database = "Sales]DB";
  // Without an instance list the login mode is unknown, so the script starts by setting it to 2,
  // the value that allows both kinds of login.
  auto d = diagnose_connection_error(profile, "Login failed for user", std::nullopt);
  // Tests the diagnosis before its script, since reading the script of an empty optional is
  // undefined.
  ASSERT_TRUE(d && d->script);
  EXPECT_EQ(d->script->label, "T-SQL, in SSMS connected as an administrator (Windows authentication works)");
  // The order of the statements matters as well as the quoting. The login has to exist before a
  // user is created for it, the user belongs to the database chosen by USE, and SQL Server grants
  // server-wide permissions only while master is the current database.
  EXPECT_EQ(d->script->body,
            "-- 1. Allow SQL Server logins as well as Windows logins (restart SQL Server afterwards)\n"
            "EXEC xp_instance_regwrite N'HKEY_LOCAL_MACHINE', N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', "
            "N'LoginMode', REG_DWORD, 2;\n"
            "\n"
            "-- 2. Create the login, or reset its password and enable it\n"
            "IF SUSER_ID(N'o''brien]x') IS NULL\n"
            "    CREATE LOGIN [o'brien]]x] WITH PASSWORD = N'<password>', CHECK_POLICY = OFF;\n"
            "ELSE\n"
            "    ALTER LOGIN [o'brien]]x] WITH PASSWORD = N'<password>';\n"
            "ALTER LOGIN [o'brien]]x] ENABLE;\n"
            "\n"
            "-- 3. Give it access to the database and the diagnostic views\n"
            "USE [Sales]]DB];\n"
            "IF USER_ID(N'o''brien]x') IS NULL CREATE USER [o'brien]]x] FOR LOGIN [o'brien]]x];\n"
            "GRANT VIEW DATABASE STATE TO [o'brien]]x];\n"
            "USE master;\n"
            "GRANT VIEW SERVER STATE TO [o'brien]]x];");
}

// Each block passes just the phrase that selects a diagnosis, so the names and ports in the
// scripts can only come from the profile.
TEST(Diagnosis, ScriptsOfTheOtherDiagnoses) {
  auto pg = postgres();
  // PostgreSQL doubles a double quote inside a quoted name, so we"ird has to come out as
  // "we""ird".
  pg.username = "we\"ird";
  auto d3 = diagnose_connection_error(pg, "password authentication failed", std::nullopt);
  ASSERT_TRUE(d3 && d3->script);
  EXPECT_EQ(d3->script->label, "SQL, as a superuser");
  EXPECT_EQ(d3->script->body, "ALTER ROLE \"we\"\"ird\" WITH LOGIN PASSWORD '<password>';");

  auto d4 = diagnose_connection_error(postgres(), "no pg_hba.conf entry", std::nullopt);
  ASSERT_TRUE(d4 && d4->script);
  // The line's fields are the database and the user from the profile, then an address. The /32
  // limits the entry to that single IPv4 address.
  EXPECT_EQ(d4->script->body, "host  shop  reporter  <this-machine-ip>/32  scram-sha-256");

  // Written in capitals, so this phrase too is matched whatever its letter case. Ordinary names
  // are still put in brackets.
  auto d10 = diagnose_connection_error(sql_server(), "CANNOT OPEN DATABASE", std::nullopt);
  ASSERT_TRUE(d10 && d10->script);
  EXPECT_EQ(d10->script->body, "USE [Sales];\nCREATE USER [app] FOR LOGIN [app];\nGRANT VIEW DATABASE STATE TO [app];");

  auto d18 = diagnose_connection_error(sql_server(), "timed out", std::nullopt);
  ASSERT_TRUE(d18 && d18->script);
  // The host and port are filled in from the profile, as the text "timed out" holds neither.
  EXPECT_EQ(d18->steps[0], "From this machine, run: Test-NetConnection db01 -Port 1433");
  // The port appears twice, in the rule's name and in the rule itself, and both have to follow the
  // profile.
  EXPECT_EQ(d18->script->body,
            "New-NetFirewallRule -DisplayName \"SQL Server 1433\" -Direction Inbound -Protocol TCP -LocalPort 1433 "
            "-Action Allow");
  auto d18pg = diagnose_connection_error(postgres(), "timed out", std::nullopt);
  ASSERT_TRUE(d18pg);
  // The same text for PostgreSQL gives a diagnosis without a script, so callers cannot take one
  // for granted even when the problem is the same.
  EXPECT_FALSE(d18pg->script);
}

TEST(Diagnosis, TcpManualSteps) {
  // The port passed in appears in the third step. The restart comes last because SQL Server reads
  // its TCP settings when the service starts. The extra parentheses around the vector keep the
  // macro from splitting its arguments at the commas between the braces.
  EXPECT_EQ(build_tcp_manual_steps(1433),
            (std::vector<std::string>{
                "Open SQL Server Configuration Manager (run SQLServerManager16.msc or SQLServerManager17.msc if it is "
                "not in the Start menu).",
                "SQL Server Network Configuration → Protocols for <your instance> → right-click TCP/IP → Enable.",
                "TCP/IP → Properties → IP Addresses → IPAll: clear “TCP Dynamic Ports” and set “TCP Port” to 1433.",
                "SQL Server Services → right-click SQL Server (<your instance>) → Restart."}));
}

}  // namespace
}  // namespace td
