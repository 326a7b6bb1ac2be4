// tunedesk-dev: a thin command-line layer over the core for tests, benchmarks and inspection.

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dev.h"

namespace {

struct SubCommand {
  std::string_view name;
  std::string_view arguments;
  std::string_view summary;  // one line in the help
  int (*run)(std::span<const std::string_view>);
};

constexpr SubCommand kSubCommands[] = {
    {"snapshot", "FILE", "read a snapshot file and print its file form", td::dev::run_snapshot},
    {"analyse", "FILE [--now RFC3339]", "analyse a snapshot file and print the findings as one line of JSON",
     td::dev::run_analyse},
    {"collect", "PROFILE.json", "connect with a profile (password in TUNEDESK_PASSWORD) and print the snapshot",
     td::dev::run_collect},
    {"commands", "", "read one JSON request per line on standard input, answer one envelope line each",
     td::dev::run_commands},
};

constexpr std::string_view kExitCodes =
    "exit codes:\n"
    "  0  done; the answer on standard output\n"
    "  1  the sub-command failed; its error on standard error\n"
    "  2  wrong invocation; the usage on standard error\n";

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

const SubCommand* find_sub_command(std::string_view name) {
  for (const auto& sub : kSubCommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

// The sub-command and its arguments, as the help lists them.
std::string synopsis(const SubCommand& sub) {
  if (sub.arguments.empty()) return std::string(sub.name);
  return std::string(sub.name) + " " + std::string(sub.arguments);
}

std::string usage_line(const SubCommand& sub) { return "usage: tunedesk-dev " + synopsis(sub) + "\n"; }

std::string help_text() {
  std::string text =
      "usage: tunedesk-dev SUB-COMMAND [ARGUMENTS]\n"
      "       tunedesk-dev help [SUB-COMMAND]\n"
      "\n"
      "sub-commands:\n";
  std::size_t width = 0;
  for (const auto& sub : kSubCommands) width = std::max(width, synopsis(sub).size());
  for (const auto& sub : kSubCommands) {
    std::string left = synopsis(sub);
    left.resize(width, ' ');
    text += "  " + left + "  " + std::string(sub.summary) + "\n";
  }
  text += "\n";
  text += kExitCodes;
  return text;
}

std::string sub_help_text(const SubCommand& sub) { return usage_line(sub) + "  " + std::string(sub.summary) + "\n"; }

int print(std::FILE* to, const std::string& text, int exit_code) {
  std::fwrite(text.data(), 1, text.size(), to);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return print(stderr, help_text(), td::dev::kWrongInvocation);
  const std::string_view first = args[0];
  if (first == "help" || is_help(first)) {
    if (args.size() == 1 || (args.size() == 2 && is_help(args[1]))) return print(stdout, help_text(), 0);
    const SubCommand* sub = args.size() == 2 ? find_sub_command(args[1]) : nullptr;
    if (sub == nullptr) return print(stderr, help_text(), td::dev::kWrongInvocation);
    return print(stdout, sub_help_text(*sub), 0);
  }
  const SubCommand* sub = find_sub_command(first);
  if (sub == nullptr) {
    return print(stderr, "tunedesk-dev: no sub-command named \"" + std::string(first) + "\"\n\n" + help_text(),
                 td::dev::kWrongInvocation);
  }
  const auto rest = std::span(args).subspan(1);
  // A file the tool should read under such a name can still be given as ./--help.
  if (std::ranges::any_of(rest, is_help)) return print(stdout, sub_help_text(*sub), 0);
  const int code = sub->run(rest);
  // The sub-command leaves its usage to this table, so the help and the error cannot drift apart.
  if (code == td::dev::kWrongInvocation) return print(stderr, usage_line(*sub), code);
  return code;
} catch (const std::bad_alloc&) {
  // A sub-command that runs out of memory fails like any other, never with an abort; the text is a
  // literal because nothing more can be allocated for it.
  std::fputs("out of memory\n", stderr);
  return 1;
} catch (const std::length_error&) {
  std::fputs("out of memory\n", stderr);
  return 1;
}
