#include "troubleshoot/local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/matchers.h"

namespace td {
namespace {

using td::testing::HasError;
using td::testing::HasValue;

ConnectionProfile local_profile(std::string host = "localhost", std::uint16_t port = 1433) {
  return ConnectionProfile{.engine = Engine::sql_server, .host = std::move(host), .port = port};
}

TEST(LocalInstances, HostIsThisComputer) {
  ::setenv("COMPUTERNAME", "DEVBOX", 1);
  struct Case {
    const char* host;
    Engine engine;
    bool local;
  };
  const Case cases[] = {
      {"localhost,1433", Engine::sql_server, true},   {"(LOCAL)\\SQLEXPRESS", Engine::sql_server, true},
      {"  127.0.0.1 ", Engine::sql_server, true},     {".", Engine::sql_server, true},
      {"::1", Engine::sql_server, true},              {"127.0.0.2", Engine::sql_server, false},
      {"localhost2", Engine::sql_server, false},      {"devbox", Engine::sql_server, true},
      {"DevBox\\SQLEXPRESS", Engine::sql_server, true}, {"tcp:localhost", Engine::sql_server, false},
      {"localhost", Engine::postgres, false},         {"devbox2", Engine::sql_server, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ConnectionProfile p{.engine = c.engine, .host = c.host};
    EXPECT_EQ(host_is_local(p), c.local);
  }
  ::unsetenv("COMPUTERNAME");
  EXPECT_FALSE(host_is_local(local_profile("devbox")));
}

TEST(LocalInstances, InstancePort) {
  struct Case {
    const char* tcp;
    const char* dynamic;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"1433", "", 1433}, {"0", "49731", std::nullopt}, {"", "49731", 49731}, {"1433,1434", "", 1433},
      {" 1500 ", "", 1500}, {"70000", "49731", 49731}, {"+1600", "", 1600}, {"abc", "x", std::nullopt},
      {"", "0", std::nullopt}, {"65535", "", 65535}, {"65536", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tcp) + "/" + c.dynamic);
    EXPECT_EQ(parse_instance_port(LocalInstance{.tcp_port = c.tcp, .dynamic_port = c.dynamic}), c.port);
  }
}

TEST(LocalInstances, PickedInstance) {
  std::vector<LocalInstance> list{
      {.name = "SQLEXPRESS", .service = "MSSQL$SQLEXPRESS", .running = true, .tcp_enabled = true, .dynamic_port = "49731"},
      {.name = "MSSQLSERVER", .service = "MSSQLSERVER", .running = true, .tcp_enabled = false},
  };
  EXPECT_EQ(pick_instance(list, 1433)->name, "MSSQLSERVER");
  EXPECT_EQ(pick_instance(list, 49731)->name, "SQLEXPRESS");
  list.pop_back();
  EXPECT_EQ(pick_instance(list, 1433)->name, "SQLEXPRESS");
  EXPECT_EQ(pick_instance({}, 1433), nullptr);
}

TEST(LocalInstances, DetectionOutputIsRead) {
  auto list = deserialize_local_instances(
      R"([{"name":"SQLEXPRESS","service":"MSSQL$SQLEXPRESS","running":true,"tcp_enabled":false,"tcp_port":"","dynamic_port":"49731","login_mode":2,"extra":1},)"
      R"(["MSSQLSERVER","MSSQLSERVER",false,true,"1433","",null]])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].login_mode, 2);
  EXPECT_EQ((*list)[1].tcp_port, "1433");
  EXPECT_FALSE((*list)[1].login_mode);
  EXPECT_THAT(deserialize_local_instances("[]"), HasValue(std::vector<LocalInstance>{}));
  EXPECT_FALSE(deserialize_local_instances("{}"));
  EXPECT_THAT(match_local_fix_variant("enable_tcp"), HasValue(LocalFix::enable_tcp));
  EXPECT_THAT(match_local_fix_variant("tcp"),
              HasError("unknown variant `tcp`, expected `enable_tcp` or `enable_sql_logins`"));
}

TEST(LocalInstances, DetectionRunOutcomes) {
  const std::string one =
      R"([{"name":"SQLEXPRESS","service":"MSSQL$SQLEXPRESS","running":true,"tcp_enabled":true,"tcp_port":"",)"
      R"("dynamic_port":"49731","login_mode":null}])";
  struct Case {
    const char* name;
    Result<ProcessOutput> run;
    std::optional<std::size_t> count;  // none: absent
  };
  const Case cases[] = {
      {"no instance, CR LF after the output", ProcessOutput{.exit_code = 0, .standard_output = "[]\r\n"}, 0},
      {"one instance", ProcessOutput{.exit_code = 0, .standard_output = one + "\r\n"}, 1},
      {"non-zero exit", ProcessOutput{.exit_code = 1, .standard_output = "[]"}, std::nullopt},
      {"cannot start", fail("No such file or directory (os error 2)"), std::nullopt},
      {"not JSON", ProcessOutput{.exit_code = 0, .standard_output = "Get-ItemProperty : access denied"}, std::nullopt},
      {"an object, not an array", ProcessOutput{.exit_code = 0, .standard_output = one.substr(1, one.size() - 2)},
       std::nullopt},
      {"nothing printed", ProcessOutput{.exit_code = 0, .standard_output = ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRunner run = [&](const std::string&, const std::vector<std::string>&) { return c.run; };
    auto found = find_local_instances(local_profile("(local)"), run);
    ASSERT_EQ(found.has_value(), c.count.has_value());
    if (found) {
      EXPECT_EQ(found->size(), *c.count);
    }
  }
}

TEST(LocalInstances, ScriptTexts) {
  EXPECT_EQ(detection_script(),
            "\n"
            "$root = 'HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server'\n"
            "$names = Get-ItemProperty \"$root\\Instance Names\\SQL\" -ErrorAction SilentlyContinue\n"
            "$out = @()\n"
            "if ($names) {\n"
            "  foreach ($p in $names.PSObject.Properties | Where-Object { $_.Name -notlike 'PS*' }) {\n"
            "    $id = $p.Value\n"
            "    $net = \"$root\\$id\\MSSQLServer\\SuperSocketNetLib\"\n"
            "    $svc = if ($p.Name -eq 'MSSQLSERVER') { 'MSSQLSERVER' } else { 'MSSQL$' + $p.Name }\n"
            "    $s = Get-Service -Name $svc -ErrorAction SilentlyContinue\n"
            "    $tcp = Get-ItemProperty \"$net\\Tcp\" -ErrorAction SilentlyContinue\n"
            "    $all = Get-ItemProperty \"$net\\Tcp\\IPAll\" -ErrorAction SilentlyContinue\n"
            "    $mode = (Get-ItemProperty \"$root\\$id\\MSSQLServer\" -ErrorAction SilentlyContinue).LoginMode\n"
            "    $out += [pscustomobject]@{\n"
            "      name = $p.Name; service = $svc\n"
            "      running = [bool]($s -and $s.Status -eq 'Running')\n"
            "      tcp_enabled = [bool]($tcp -and $tcp.Enabled -eq 1)\n"
            "      tcp_port = [string]$all.TcpPort; dynamic_port = [string]$all.TcpDynamicPorts\n"
            "      login_mode = $mode\n"
            "    }\n"
            "  }\n"
            "}\n"
            "ConvertTo-Json -InputObject @($out) -Compress\n");

  EXPECT_EQ(enable_tcp_script("SQLEXPRESS", 1433, "MSSQL$SQLEXPRESS"),
            "$ErrorActionPreference = 'Stop'\n"
            "$id = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL')."
            "'SQLEXPRESS'\n"
            "$net = \"HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\$id\\MSSQLServer\\SuperSocketNetLib\"\n"
            "Set-ItemProperty \"$net\\Tcp\" -Name Enabled -Value 1\n"
            "Set-ItemProperty \"$net\\Tcp\\IPAll\" -Name TcpPort -Value '1433'\n"
            "Set-ItemProperty \"$net\\Tcp\\IPAll\" -Name TcpDynamicPorts -Value ''\n"
            "Restart-Service 'MSSQL$SQLEXPRESS' -Force");
  EXPECT_EQ(enable_logins_script("MSSQLSERVER", "MSSQLSERVER"),
            "$ErrorActionPreference = 'Stop'\n"
            "$id = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL')."
            "'MSSQLSERVER'\n"
            "Set-ItemProperty \"HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\$id\\MSSQLServer\" -Name LoginMode "
            "-Value 2\n"
            "Restart-Service 'MSSQLSERVER' -Force");
  // Every character PowerShell takes for a single quote is doubled inside the literal.
  struct Path {
    const char* path;
    const char* quoted;
  };
  const Path paths[] = {
      {"/tmp/quarl-tunedesk-fix-1.ps1", "/tmp/quarl-tunedesk-fix-1.ps1"},
      {"/tmp/it's here.ps1", "/tmp/it''s here.ps1"},
      {"C:\\Users\\O\u2019Brien\\Temp\\x.ps1", "C:\\Users\\O\u2019\u2019Brien\\Temp\\x.ps1"},
      {"\u2018a\u201Ab\u201Bc'", "\u2018\u2018a\u201A\u201Ab\u201B\u201Bc''"},
      {"\u201Cdouble\u201D.ps1", "\u201Cdouble\u201D.ps1"},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(elevation_command(p.path),
              std::string("try { $p = Start-Process powershell.exe -Verb RunAs -Wait -PassThru -WindowStyle Hidden "
                          "-ArgumentList '-NoProfile','-ExecutionPolicy','Bypass','-File','\"") +
                  p.quoted + "\"'; exit $p.ExitCode } catch { exit 1223 }");
  }
}

// Scripts PowerShell: the detection answer, then the elevated run's exit code.
struct ScriptedPowerShell {
  std::string detection_output = R"([{"name":"SQLEXPRESS","service":"MSSQL$SQLEXPRESS","running":true,"tcp_enabled":false,"tcp_port":"","dynamic_port":"","login_mode":1}])";
  Result<ProcessOutput> elevated{ProcessOutput{.exit_code = 0}};
  std::vector<std::vector<std::string>> calls{};
  std::string script_seen{};
  std::string path_seen{};

  ProcessRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) -> Result<ProcessOutput> {
      EXPECT_EQ(program, "powershell.exe");
      calls.push_back(args);
      if (calls.size() == 1) return ProcessOutput{.exit_code = 0, .standard_output = detection_output};
      // The elevated script is on disk while PowerShell runs.
      auto start = args.back().find("'\"") + 2;
      auto path = args.back().substr(start, args.back().find("\"'", start) - start);
      path_seen = path;
      std::ifstream in(path);
      std::stringstream content;
      content << in.rdbuf();
      script_seen = content.str();
      struct stat st {};
      EXPECT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      return elevated;
    };
  }
};

class LocalFixFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("td-fix-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  bool temp_folder_is_empty() const { return std::filesystem::is_empty(dir_); }

  std::filesystem::path dir_;
  std::string old_tmpdir_;
};

TEST_F(LocalFixFlow, ExitCodesAndMessages) {
  const std::regex script_name(dir_.string() +
                               "/quarl-tunedesk-fix-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
                               "\\.ps1");
  struct Case {
    const char* name;
    Result<ProcessOutput> elevated;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"success", ProcessOutput{.exit_code = 0},
       std::string("TCP/IP is on for SQLEXPRESS at port 1433 and the service has restarted. Click Test.")},
      {"declined", ProcessOutput{.exit_code = 1223},
       fail("The administrator prompt was declined, so nothing was changed.")},
      {"failed", ProcessOutput{.exit_code = 5},
       fail("The change did not complete. Run the script shown here in PowerShell as Administrator to see the "
            "error.")},
      {"cannot start", fail("No such file or directory (os error 2)"),
       fail("start PowerShell: No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPowerShell ps{.elevated = c.elevated};
    EXPECT_EQ(apply_local_fix(local_profile(), LocalFix::enable_tcp, ps.runner()), c.expected);
    ASSERT_EQ(ps.calls.size(), 2u);
    const std::vector<std::string> powershell{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                              "-Command"};
    auto detection_args = powershell;
    detection_args.push_back(detection_script());
    EXPECT_EQ(ps.calls[0], detection_args);
    EXPECT_TRUE(std::regex_match(ps.path_seen, script_name)) << ps.path_seen;
    auto elevation_args = powershell;
    elevation_args.push_back(elevation_command(ps.path_seen));
    EXPECT_EQ(ps.calls[1], elevation_args);
    EXPECT_EQ(ps.script_seen,
              "try {\n"
              "$ErrorActionPreference = 'Stop'\n"
              "$id = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL')."
              "'SQLEXPRESS'\n"
              "$net = \"HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\$id\\MSSQLServer\\SuperSocketNetLib\"\n"
              "Set-ItemProperty \"$net\\Tcp\" -Name Enabled -Value 1\n"
              "Set-ItemProperty \"$net\\Tcp\\IPAll\" -Name TcpPort -Value '1433'\n"
              "Set-ItemProperty \"$net\\Tcp\\IPAll\" -Name TcpDynamicPorts -Value ''\n"
              "Restart-Service 'MSSQL$SQLEXPRESS' -Force\n"
              "} catch { exit 1 }\n"
              "exit 0\n");
    EXPECT_TRUE(temp_folder_is_empty());
  }
}

TEST_F(LocalFixFlow, EnableLoginsMessage) {
  ScriptedPowerShell ps;
  EXPECT_THAT(apply_local_fix(local_profile(), LocalFix::enable_sql_logins, ps.runner()),
              HasValue(std::string("SQLEXPRESS now accepts SQL Server logins and has restarted. Click Test.")));
  EXPECT_NE(ps.script_seen.find("-Name LoginMode -Value 2\n"), std::string::npos);
}

TEST_F(LocalFixFlow, RefusalsBeforeAnythingRuns) {
  ScriptedPowerShell empty{.detection_output = "[]", .elevated = ProcessOutput{}};
  EXPECT_THAT(apply_local_fix(local_profile(), LocalFix::enable_tcp, empty.runner()),
              HasError("No SQL Server instance is installed on this computer."));
  EXPECT_EQ(empty.calls.size(), 1u);

  ScriptedPowerShell remote;
  EXPECT_THAT(apply_local_fix(local_profile("db01"), LocalFix::enable_tcp, remote.runner()),
              HasError("This fix is only available for a SQL Server on this computer."));
  EXPECT_TRUE(remote.calls.empty());

  ScriptedPowerShell garbage{.detection_output = "not json", .elevated = ProcessOutput{}};
  EXPECT_THAT(apply_local_fix(local_profile(), LocalFix::enable_tcp, garbage.runner()),
              HasError("This fix is only available for a SQL Server on this computer."));

  // A name that could leave its quotes in the elevated script is refused.
  ScriptedPowerShell hostile{.detection_output =
                                 R"([{"name":"X'; Remove-Item C:\\ -Recurse; '","service":"MSSQL$X","running":true,"tcp_enabled":false,"tcp_port":"","dynamic_port":""}])",
                             .elevated = ProcessOutput{}};
  auto refused = apply_local_fix(local_profile(), LocalFix::enable_tcp, hostile.runner());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The SQL Server instance “X'; Remove-Item")) << refused.error();
  EXPECT_EQ(hostile.calls.size(), 1u);
  EXPECT_TRUE(temp_folder_is_empty());
}

// Detection is scripted so the fix gets as far as the elevated run, which really
// tries to start powershell.exe; there is none here.
TEST_F(LocalFixFlow, ElevatedRunReallyFailsToStartHere) {
  ScriptedPowerShell detection;
  int calls = 0;
  ProcessRunner runner = [&](const std::string& program, const std::vector<std::string>& args) {
    return ++calls == 1 ? detection.runner()(program, args) : run_process(program, args);
  };
  EXPECT_THAT(apply_local_fix(local_profile(), LocalFix::enable_sql_logins, runner),
              HasError("start PowerShell: No such file or directory (os error 2)"));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(temp_folder_is_empty());
}

TEST_F(LocalFixFlow, UnwritableTemporaryFolder) {
  if (::geteuid() == 0) {
    // Root writes anywhere; a path under a regular file fails for everyone.
    std::ofstream(dir_ / "file") << "x";
    ::setenv("TMPDIR", (dir_ / "file").c_str(), 1);
  } else {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  ScriptedPowerShell ps;
  auto result = apply_local_fix(local_profile(), LocalFix::enable_tcp, ps.runner());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("write " + std::string(std::getenv("TMPDIR")) + "/quarl-tunedesk-fix-"))
      << result.error();
  EXPECT_TRUE(result.error().ends_with(::geteuid() == 0 ? ": Not a directory (os error 20)"
                                                        : ": Permission denied (os error 13)"))
      << result.error();
  EXPECT_EQ(ps.calls.size(), 1u);  // detection only; nothing elevated ran
}

// On this machine there is no powershell.exe: detection finds nothing, and PostgreSQL
// profiles never start a process at all.
TEST(LocalInstancesForReal, NoPowerShellHere) {
  EXPECT_FALSE(find_local_instances(local_profile()).has_value());
  EXPECT_THAT(apply_local_fix(local_profile(), LocalFix::enable_tcp),
              HasError("This fix is only available for a SQL Server on this computer."));
  auto started = run_process("powershell.exe", {"-NoProfile"});
  EXPECT_THAT(started, HasError("No such file or directory (os error 2)"));

  int calls = 0;
  ProcessRunner counting = [&](const std::string&, const std::vector<std::string>&) -> Result<ProcessOutput> {
    ++calls;
    return ProcessOutput{};
  };
  ConnectionProfile pg{.engine = Engine::postgres, .host = "localhost", .port = 5432};
  EXPECT_FALSE(find_local_instances(pg, counting).has_value());
  EXPECT_EQ(calls, 0);
}

TEST(LocalInstancesForReal, EmptyRunnerIsTheRealOne) {
  EXPECT_FALSE(find_local_instances(local_profile(), ProcessRunner{}).has_value());
  EXPECT_THAT(apply_local_fix(local_profile(), LocalFix::enable_tcp, ProcessRunner{}),
              HasError("This fix is only available for a SQL Server on this computer."));
}

TEST(LocalInstancesForReal, RunnerCollectsOutputAndExitCode) {
  EXPECT_THAT(run_process("sh", {"-c", "echo out; echo err >&2; exit 3"}),
              ::testing::Truly([](const Result<ProcessOutput>& r) {
                return r && r->exit_code == 3 && r->standard_output == "out\n";
              }));
}

}  // namespace
}  // namespace td
