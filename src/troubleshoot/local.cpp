#include "troubleshoot/local.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "json/record.h"
#include "platform/files.h"
#include "profiles/uuid_text.h"
#include "rules/text.h"

template <>
struct td::json::RecordDesc<td::LocalInstance> {
  static constexpr std::string_view name = "LocalInstance";
  static constexpr auto fields = std::make_tuple(
      field("name", &LocalInstance::name), field("service", &LocalInstance::service),
      field("running", &LocalInstance::running), field("tcp_enabled", &LocalInstance::tcp_enabled),
      field("tcp_port", &LocalInstance::tcp_port), field("dynamic_port", &LocalInstance::dynamic_port),
      field("login_mode", &LocalInstance::login_mode));
};

template <>
struct td::json::EnumDesc<td::LocalFix> {
  static constexpr std::array<std::string_view, 2> names{"enable_tcp", "enable_sql_logins"};
};

namespace td {

using platform::os_error_text;

namespace {

constexpr const char* kPowerShell = "powershell.exe";

std::vector<std::string> powershell_args(std::string command) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(command)};
}

// An empty runner stands for the real one.
[[nodiscard]] Result<ProcessOutput> run_powershell(const ProcessRunner& run, std::string command) {
  auto args = powershell_args(std::move(command));
  return run ? run(kPowerShell, args) : run_process(kPowerShell, args);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

[[nodiscard]] std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Names that go into a script run with administrator rights must not be able to
// leave their quotes: only the characters SQL Server allows in instance names.
bool is_safe_instance_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '#' || c == '$' || c == '&';
    if (!ok) return false;
  }
  return true;
}

[[nodiscard]] Status write_new_file(const std::string& path, std::string_view content) {
  // The script runs elevated: create it fresh, readable by this user only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("write " + path + ": " + os_error_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail("write " + path + ": " + os_error_text(code));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(path.c_str());
    return fail("write " + path + ": " + os_error_text(code));
  }
  return {};
}

}  // namespace

const char* serialize_local_fix(LocalFix fix) {
  switch (fix) {
    case LocalFix::enable_tcp: return "enable_tcp";
    case LocalFix::enable_sql_logins: return "enable_sql_logins";
  }
  std::unreachable();
}

Result<LocalFix> match_local_fix_variant(std::string_view word) { return json::match_variant<LocalFix>(word); }

Result<LocalFix> read_local_fix_argument(const json::Value& value) { return json::from_value<LocalFix>(value); }

Result<std::vector<LocalInstance>> deserialize_local_instances(std::string_view text) {
  return json::from_text<std::vector<LocalInstance>>(text);
}

bool host_is_local(const ConnectionProfile& profile) {
  if (profile.engine != Engine::sql_server) return false;
  std::string host = ascii_lower(trim(profile.host));
  if (auto cut = host.find_first_of("\\,"); cut != std::string::npos) host.resize(cut);
  if (host == "." || host == "::1" || host == "(local)" || host == "localhost" || host == "127.0.0.1") return true;
  const char* computer = std::getenv("COMPUTERNAME");
  return computer != nullptr && ascii_iequals(host, computer);
}

std::optional<std::uint16_t> parse_instance_port(const LocalInstance& instance) {
  std::string_view tcp = instance.tcp_port;
  if (auto comma = tcp.find(','); comma != std::string_view::npos) tcp = tcp.substr(0, comma);
  if (auto port = parse_port_text(tcp)) {
    if (*port == 0) return std::nullopt;
    return port;
  }
  std::string_view dynamic = instance.dynamic_port;
  if (auto comma = dynamic.find(','); comma != std::string_view::npos) dynamic = dynamic.substr(0, comma);
  if (auto port = parse_port_text(dynamic)) {
    if (*port == 0) return std::nullopt;
    return port;
  }
  return std::nullopt;
}

const LocalInstance* pick_instance(const std::vector<LocalInstance>& instances, std::uint16_t port) {
  for (const auto& instance : instances) {
    if (instance.tcp_enabled && parse_instance_port(instance) == port) return &instance;
  }
  for (const auto& instance : instances) {
    if (instance.name == "MSSQLSERVER") return &instance;
  }
  return instances.empty() ? nullptr : &instances.front();
}

std::string detection_script() {
  return R"PS(
$root = 'HKLM:\SOFTWARE\Microsoft\Microsoft SQL Server'
$names = Get-ItemProperty "$root\Instance Names\SQL" -ErrorAction SilentlyContinue
$out = @()
if ($names) {
  foreach ($p in $names.PSObject.Properties | Where-Object { $_.Name -notlike 'PS*' }) {
    $id = $p.Value
    $net = "$root\$id\MSSQLServer\SuperSocketNetLib"
    $svc = if ($p.Name -eq 'MSSQLSERVER') { 'MSSQLSERVER' } else { 'MSSQL$' + $p.Name }
    $s = Get-Service -Name $svc -ErrorAction SilentlyContinue
    $tcp = Get-ItemProperty "$net\Tcp" -ErrorAction SilentlyContinue
    $all = Get-ItemProperty "$net\Tcp\IPAll" -ErrorAction SilentlyContinue
    $mode = (Get-ItemProperty "$root\$id\MSSQLServer" -ErrorAction SilentlyContinue).LoginMode
    $out += [pscustomobject]@{
      name = $p.Name; service = $svc
      running = [bool]($s -and $s.Status -eq 'Running')
      tcp_enabled = [bool]($tcp -and $tcp.Enabled -eq 1)
      tcp_port = [string]$all.TcpPort; dynamic_port = [string]$all.TcpDynamicPorts
      login_mode = $mode
    }
  }
}
ConvertTo-Json -InputObject @($out) -Compress
)PS";
}

std::string enable_tcp_script(std::string_view name, std::uint16_t port, std::string_view service) {
  std::string s;
  s += "$ErrorActionPreference = 'Stop'\n";
  s += "$id = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL').'";
  s += name;
  s += "'\n";
  s += R"PS($net = "HKLM:\SOFTWARE\Microsoft\Microsoft SQL Server\$id\MSSQLServer\SuperSocketNetLib")PS" "\n";
  s += R"PS(Set-ItemProperty "$net\Tcp" -Name Enabled -Value 1)PS" "\n";
  s += R"PS(Set-ItemProperty "$net\Tcp\IPAll" -Name TcpPort -Value ')PS" + std::to_string(port) + "'\n";
  s += R"PS(Set-ItemProperty "$net\Tcp\IPAll" -Name TcpDynamicPorts -Value '')PS" "\n";
  s += "Restart-Service '";
  s += service;
  s += "' -Force";
  return s;
}

std::string enable_logins_script(std::string_view name, std::string_view service) {
  std::string s;
  s += "$ErrorActionPreference = 'Stop'\n";
  s += "$id = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL').'";
  s += name;
  s += "'\n";
  s += R"PS(Set-ItemProperty "HKLM:\SOFTWARE\Microsoft\Microsoft SQL Server\$id\MSSQLServer" -Name LoginMode -Value 2)PS"
       "\n";
  s += "Restart-Service '";
  s += service;
  s += "' -Force";
  return s;
}

std::string elevation_command(std::string_view script_path) {
  // The path sits inside a single-quoted PowerShell literal. PowerShell ends such a literal at
  // ' and also at the typographic single quotes U+2018 to U+201B (a user folder such as
  // O’Brien holds one); each of them stays literal when written twice.
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string quoted;
  std::size_t i = 0;
  while (i < script_path.size()) {
    std::size_t taken = 1;
    for (auto q : kQuotes) {
      if (!script_path.substr(i).starts_with(q)) continue;
      quoted += q;
      taken = q.size();
      break;
    }
    quoted += script_path.substr(i, taken);
    i += taken;
  }
  return "try { $p = Start-Process powershell.exe -Verb RunAs -Wait -PassThru -WindowStyle Hidden -ArgumentList "
         "'-NoProfile','-ExecutionPolicy','Bypass','-File','\"" +
         quoted + "\"'; exit $p.ExitCode } catch { exit 1223 }";
}

std::optional<std::vector<LocalInstance>> find_local_instances(const ConnectionProfile& profile,
                                                               const ProcessRunner& run) {
  if (!host_is_local(profile)) return std::nullopt;
  auto output = run_powershell(run, detection_script());
  if (!output || output->exit_code != 0) return std::nullopt;
  auto instances = deserialize_local_instances(output->standard_output);
  if (!instances) return std::nullopt;
  return std::move(*instances);
}

Result<std::string> apply_local_fix(const ConnectionProfile& profile, LocalFix fix, const ProcessRunner& run) {
  auto instances = find_local_instances(profile, run);
  if (!instances) return fail("This fix is only available for a SQL Server on this computer.");
  if (instances->empty()) return fail("No SQL Server instance is installed on this computer.");
  const LocalInstance& instance = *pick_instance(*instances, profile.port);
  if (!is_safe_instance_name(instance.name) || !is_safe_instance_name(instance.service)) {
    return fail("The SQL Server instance “" + instance.name +
                "” has characters in its name that this fix cannot use safely. Run the script shown here by hand.");
  }

  std::string script;
  std::string message;
  switch (fix) {
    case LocalFix::enable_tcp:
      script = enable_tcp_script(instance.name, profile.port, instance.service);
      message = "TCP/IP is on for " + instance.name + " at port " + std::to_string(profile.port) +
                " and the service has restarted. Click Test.";
      break;
    case LocalFix::enable_sql_logins:
      script = enable_logins_script(instance.name, instance.service);
      message = instance.name + " now accepts SQL Server logins and has restarted. Click Test.";
      break;
  }

  const Uuid uuid = TRY(new_uuid_v4());
  const std::string path = platform::temp_folder() + "/quarl-tunedesk-fix-" + format_uuid(uuid) + ".ps1";
  TRY_STATUS(write_new_file(path, "try {\n" + script + "\n} catch { exit 1 }\nexit 0\n"));

  auto outcome = run_powershell(run, elevation_command(path));
  ::unlink(path.c_str());

  if (!outcome) return fail("start PowerShell: " + outcome.error());
  if (outcome->exit_code == 0) return message;
  if (outcome->exit_code == 1223) return fail("The administrator prompt was declined, so nothing was changed.");
  return fail("The change did not complete. Run the script shown here in PowerShell as Administrator to see the error.");
}

}  // namespace td
