#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>

#include "json/text.h"

namespace td::platform {
namespace {

// Closes on every way out; the explicit close() of the write path checks its result instead.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::string wrapped(std::string_view action, const std::filesystem::path& path, int errnum) {
  return std::string(action) + " " + display_path(path) + ": " + os_error_text(errnum);
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 0 or the errno of the first failed write.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? errno : 0;
}

// Deepest first, so the error names what is really in the way (ENOTDIR under a file).
int make_dirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  int err = errno;
  if (err == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (int parent = make_dirs(dir.parent_path())) return parent;
    if (::mkdir(dir.c_str(), 0700) == 0) return 0;
    err = errno;
  }
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

[[nodiscard]] Result<std::optional<std::string>> read_whole(const std::filesystem::path& path,
                                                          bool folder_may_be_file) {
  Fd file(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT || (folder_may_be_file && errno == ENOTDIR)) return std::optional<std::string>{};
    return fail(wrapped("read", path, errno));
  }
  std::string contents;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(wrapped("read", path, errno));
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(contents));
}

std::string read_failure(const std::filesystem::path& path, std::string_view why) {
  return "read " + display_path(path) + ": " + std::string(why);
}

// Fills `contents`, sized to what the file measured, and reads on to the end. 0, the errno of a
// failed read, or -1 once the file has outgrown `max_bytes`.
int read_to_end(int fd, std::string& contents, std::uint64_t max_bytes) {
  std::size_t have = 0;
  while (have < contents.size()) {
    const ssize_t n = ::read(fd, contents.data() + have, contents.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      contents.resize(have);  // it shrank since it was measured
      return 0;
    }
    have += static_cast<std::size_t>(n);
  }
  // Beyond the measured size: files under /proc say they are empty, and a file may grow meanwhile.
  // A fresh chunk rather than a bigger buffer, so a file that has not grown costs no second copy.
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (contents.size() + static_cast<std::uint64_t>(n) > max_bytes) return -1;
    contents.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Looked at before it is opened, since opening a FIFO waits for a writer and opening a device may
  // do something; looked at again once open, in case something else has taken its place meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(wrapped("read", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(read_failure(path, "not a regular file"));
  Fd file(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) return fail(wrapped("read", path, errno));
  if (::fstat(file.fd, &st) != 0) return fail(wrapped("read", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(read_failure(path, "not a regular file"));

  const std::string too_large = "file too large (over " + json::format_u64(max_bytes) + " bytes)";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return fail(read_failure(path, too_large));
  // One buffer of the file's own size: reading in growing chunks would hold up to three times it.
  std::string contents;
  try {
    contents.resize(static_cast<std::size_t>(size));
    const int err = read_to_end(file.fd, contents, max_bytes);
    if (err < 0) return fail(read_failure(path, too_large));
    if (err > 0) return fail(wrapped("read", path, err));
  } catch (const std::bad_alloc&) {
    return fail(read_failure(path, "not enough memory for " + json::format_u64(size) + " bytes"));
  } catch (const std::length_error&) {
    return fail(read_failure(path, "not enough memory for " + json::format_u64(size) + " bytes"));
  }
  return contents;
}

std::string os_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + json::format_i64(errnum) + ")";
}

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  std::string path(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string display_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return ec ? path.string() : full.string();
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  return read_whole(path, false);
}

Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path) {
  return read_whole(path, true);
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (int err = make_dirs(dir)) return fail(wrapped("create", dir, err));
  return {};
}

Status replace_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";

  // A stale temporary file goes first, so the new one is ours: created 0600, never a link
  // that would send the write elsewhere.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(wrapped("write", tmp, errno));
  Fd file(open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.fd < 0) return fail(wrapped("write", tmp, errno));
  if (int err = write_all(file.fd, contents)) return fail(wrapped("write", tmp, err));
  // Without the flush a crash after the rename could leave an empty file in place of a good one.
  if (int err = fsync_retrying(file.fd)) return fail(wrapped("write", tmp, err));
  if (::close(file.release()) != 0) return fail(wrapped("write", tmp, errno));

  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(wrapped("replace", path, errno));

  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail(wrapped("replace", path, errno));
  // Some file systems cannot flush a folder; the rename itself has happened.
  if (int err = fsync_retrying(dir.fd); err != 0 && err != EINVAL) return fail(wrapped("replace", path, err));
  return {};
}

Status write_file(const std::filesystem::path& path, std::string_view contents) {
  Fd file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.fd < 0) return fail(wrapped("write", path, errno));
  if (int err = write_all(file.fd, contents)) return fail(wrapped("write", path, err));
  if (::close(file.release()) != 0) return fail(wrapped("write", path, errno));
  return {};
}

}  // namespace td::platform
