// Whole-file reads of whatever a user may point the program at, and the exports' checked writes.

#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/matchers.h"

namespace td::platform {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;
using ::td::testing::IsOk;
using ::td::testing::read_file_bytes;
using ::td::testing::write_file_bytes;

class ReadRegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/td-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

TEST_F(ReadRegularFile, TakesRegularFilesAndRefusesEverythingElseBeforeReading) {
  const std::string sixteen = write("sixteen", "0123456789abcdef");
  const std::string seventeen = write("seventeen", "0123456789abcdefg");
  const std::string empty = write("empty", "");
  std::filesystem::create_symlink(sixteen, dir_ + "/link");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it for reading would wait for ever

  struct Case {
    std::string path;
    std::optional<std::string> bytes;  // none: refused with `error`
    std::string error{};
  };
  const Case cases[] = {
      {sixteen, "0123456789abcdef"},
      {empty, ""},
      {dir_ + "/link", "0123456789abcdef"},
      {seventeen, std::nullopt, "read " + seventeen + ": file too large (over 16 bytes)"},
      {dir_, std::nullopt, "read " + dir_ + ": not a regular file"},
      {fifo, std::nullopt, "read " + fifo + ": not a regular file"},
      {"/dev/zero", std::nullopt, "read /dev/zero: not a regular file"},
      {"/dev/null", std::nullopt, "read /dev/null: not a regular file"},
      {dir_ + "/absent", std::nullopt, "read " + dir_ + "/absent: No such file or directory (os error 2)"},
      {sixteen + "/below", std::nullopt, "read " + sixteen + "/below: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.bytes) {
      EXPECT_THAT(read_regular_file(c.path, 16), HasValue(*c.bytes));
    } else {
      EXPECT_THAT(read_regular_file(c.path, 16), HasError(c.error));
    }
  }
}

// A store's file (connections.json, an issue file, the AI settings) is read as a snapshot file is: a
// FIFO, a device or a link to one there would otherwise hang the command or read until memory runs
// out. Only the absence of the file, or of its folder, reads as none.
TEST_F(ReadRegularFile, StoreFilesAreReadOnlyWhenRegular) {
  const std::string good = write("good.json", "[]");
  const std::string fifo = dir_ + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, dir_ + "/to-fifo.json");
  std::filesystem::create_symlink("/dev/zero", dir_ + "/to-zero.json");
  std::filesystem::create_directory(dir_ + "/folder.json");
  const std::string huge = dir_ + "/huge.json";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MAX_READ_BYTES + 1)), 0);  // sparse: costs no disk
    ::close(fd);
  }
  const std::string nul = good + std::string(1, '\0') + "/elsewhere";

  struct Case {
    std::string path;
    std::optional<std::string> bytes;  // none with an empty `error`: nothing is there
    std::string error{};
    std::string if_exists_error{};  // where read_file_if_exists differs
  };
  const std::string not_regular = ": not a regular file";
  const Case cases[] = {
      {good, "[]"},
      {dir_ + "/absent.json", std::nullopt},
      {good + "/below.json", std::nullopt, "", "read " + good + "/below.json: Not a directory (os error 20)"},
      {fifo, std::nullopt, "read " + fifo + not_regular},
      {dir_ + "/to-fifo.json", std::nullopt, "read " + dir_ + "/to-fifo.json" + not_regular},
      {dir_ + "/to-zero.json", std::nullopt, "read " + dir_ + "/to-zero.json" + not_regular},
      {dir_ + "/folder.json", std::nullopt, "read " + dir_ + "/folder.json" + not_regular},
      {huge, std::nullopt, "read " + huge + ": file too large (over 1073741824 bytes)"},
      {nul, std::nullopt, "read " + nul + ": the path contains a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string if_exists_error = c.if_exists_error.empty() ? c.error : c.if_exists_error;
    if (c.error.empty()) {
      EXPECT_THAT(read_store_file(c.path), HasValue(c.bytes));
    } else {
      EXPECT_THAT(read_store_file(c.path), HasError(c.error));
    }
    if (if_exists_error.empty()) {
      EXPECT_THAT(read_file_if_exists(c.path), HasValue(c.bytes));
    } else {
      EXPECT_THAT(read_file_if_exists(c.path), HasError(if_exists_error));
    }
  }
  EXPECT_THAT(read_regular_file(nul), HasError("read " + nul + ": the path contains a NUL character"));
}

// Files under /proc say they are empty; their content is read to its end all the same, and the
// limit still holds for what turns up.
TEST_F(ReadRegularFile, ReadsPastASizeOfZeroUpToTheLimit) {
  const auto status = read_regular_file("/proc/self/status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_THAT(*status, ::testing::StartsWith("Name:"));
  EXPECT_THAT(read_regular_file("/proc/self/status", 64),
              HasError("read /proc/self/status: file too large (over 64 bytes)"));
}

// A memory limit cannot be set under AddressSanitizer, whose shadow memory alone exceeds any.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(ReadRegularFile, AFileTheMemoryCannotHoldIsAnErrorNotAnAbort) {
  constexpr std::uint64_t size = std::uint64_t{768} << 20;
  const std::string path = dir_ + "/sparse";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Room for what the process holds now and a little more, far less than the file.
    const rlimit limit{.rlim_cur = 512u << 20, .rlim_max = 512u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    const auto read = read_regular_file(path);
    const std::string said = read ? std::string("read succeeded") : read.error();
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader did not return";
  EXPECT_EQ(said, "read " + path + ": not enough memory for 805306368 bytes");
}
#endif

class WriteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "write-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;

  // What is in the folder: a failed or finished export leaves no temporary file behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(WriteFile, CreatesOrReplaces) {
  const std::filesystem::path file = root / "report.md";
  ASSERT_THAT(write_file(file, "a much longer first version"), IsOk());
  ASSERT_THAT(write_file(file, "short"), IsOk());
  EXPECT_EQ(read_file_bytes(file), "short");
  EXPECT_EQ(names(), std::vector<std::string>{"report.md"});
}

// An existing target that is not a regular file is refused before anything is opened: writing to a
// FIFO would wait for a reader for ever. A NUL would cut the path short at it.
TEST_F(WriteFile, OnlyARegularFileIsReplaced) {
  const std::string fifo = (root / "fifo.md").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, root / "to-fifo.md");
  std::filesystem::create_directory(root / "folder.md");
  const std::string cut = (root / "nul.md").string();
  const std::string nul = cut + std::string(1, '\0') + "/elsewhere";
  const std::string not_regular = ": not a regular file";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {fifo, "write " + fifo + not_regular},
      {(root / "to-fifo.md").string(), "write " + (root / "to-fifo.md").string() + not_regular},
      {(root / "folder.md").string(), "write " + (root / "folder.md").string() + not_regular},
      {"/dev/null", "write /dev/null" + not_regular},
      {nul, "write " + nul + ": the path contains a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(write_file(c.path, "text"), HasError(c.error));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo.md", "folder.md", "to-fifo.md"}));
}

// Through a link the file it names is replaced and the link stays; the file keeps its permissions.
TEST_F(WriteFile, ThroughALinkTheNamedFileIsReplaced) {
  const std::filesystem::path file = root / "real.csv";
  write_file_bytes(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::filesystem::create_symlink("real.csv", root / "link.csv");
  ASSERT_THAT(write_file(root / "link.csv", "new"), IsOk());
  EXPECT_TRUE(std::filesystem::is_symlink(root / "link.csv"));
  EXPECT_EQ(read_file_bytes(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names(), (std::vector<std::string>{"link.csv", "real.csv"}));
}

TEST_F(WriteFile, MissingFolderNamesTheFullPath) {
  const std::filesystem::path file = root / "gone" / "report.md";
  EXPECT_THAT(write_file(file, "x"),
              HasError("write " + file.string() + ": No such file or directory (os error 2)"));
}

// The kernel stops the write once the file would pass the process's size limit: a full disk
// behaves the same, and neither may be answered as written, nor cost the file that was there.
TEST_F(WriteFile, WriteCutShortIsAnErrorAndKeepsTheOldFile) {
  const std::filesystem::path file = root / "findings.csv";
  write_file_bytes(file, "the previous export");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = write_file(file, std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_THAT(result, HasError("write " + file.string() + ": File too large (os error 27)"));
  EXPECT_EQ(read_file_bytes(file), "the previous export");
  EXPECT_EQ(names(), std::vector<std::string>{"findings.csv"});
}

}  // namespace
}  // namespace td::platform
