#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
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

// The system takes a path up to its first NUL, so a path holding one would name another file.
bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::string nul_failure(std::string_view action, const std::filesystem::path& path) {
  return std::string(action) + " " + display_path(path) + ": the path contains a NUL character";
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

// Writes the whole of `data` to a file just created, flushes it and closes it: 0 or the errno of
// the step that failed. Without the flush a crash after the rename that follows could leave an
// empty file in place of a good one.
int write_flushed(Fd& file, std::string_view data) {
  if (int err = write_all(file.fd, data)) return err;
  if (int err = fsync_retrying(file.fd)) return err;
  if (::close(file.release()) != 0) return errno;
  return 0;
}

// Flushes the folder of `path`, so a rename in it survives a crash: 0 or the errno. Some file
// systems cannot flush a folder (EINVAL); the rename itself has happened there.
int flush_folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno;
  if (int err = fsync_retrying(dir.fd); err != 0 && err != EINVAL) return err;
  return 0;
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

// When nothing at a path reads as none rather than as an error: never, on ENOENT, or also on ENOTDIR
// (a file standing where a folder of the path should be).
enum class Missing { error, none, none_or_not_folder };

Result<std::optional<std::string>> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                Missing missing) {
  if (holds_nul(path)) return fail(nul_failure("read", path));
  // Looked at before it is opened, since opening a FIFO waits for a writer and opening a device may
  // do something; looked at again once open, in case something else has taken its place meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if ((missing != Missing::error && err == ENOENT) || (missing == Missing::none_or_not_folder && err == ENOTDIR))
      return std::optional<std::string>{};
    return fail(wrapped("read", path, err));
  }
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
  return std::optional<std::string>(std::move(contents));
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto read = TRY(read_regular(path, max_bytes, Missing::error));
  return std::move(*read);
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
  return read_regular(path, MAX_READ_BYTES, Missing::none);
}

Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path) {
  return read_regular(path, MAX_READ_BYTES, Missing::none_or_not_folder);
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (int err = make_dirs(dir)) return fail(wrapped("create", dir, err));
  return {};
}

Status replace_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (holds_nul(tmp)) return fail(nul_failure("write", tmp));

  // A stale temporary file goes first, so the new one is ours: created 0600, never a link
  // that would send the write elsewhere.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(wrapped("write", tmp, errno));
  Fd file(open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.fd < 0) return fail(wrapped("write", tmp, errno));
  if (int err = write_flushed(file, contents)) return fail(wrapped("write", tmp, err));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(wrapped("replace", path, errno));
  if (int err = flush_folder_of(path)) return fail(wrapped("replace", path, err));
  return {};
}

Status write_file(const std::filesystem::path& path, std::string_view contents) {
  if (holds_nul(path)) return fail(nul_failure("write", path));
  const auto failed = [&](int err) { return fail(wrapped("write", path, err)); };

  // Through a link the file it names is replaced, as writing in place would have changed it.
  std::filesystem::path target = path;
  mode_t mode = 0666;  // a new file: what the umask leaves of it, as for any file the user saves
  bool existed = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    existed = true;
    // Checked first: opening a FIFO waits for a reader for ever, and a device is no file to replace.
    if (!S_ISREG(st.st_mode)) return fail("write " + display_path(path) + ": not a regular file");
    mode = st.st_mode & 0777;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    } else {
      return failed(errno);
    }
  } else if (errno != ENOENT) {
    return failed(errno);
  }

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // A name of our own beside the target, made exclusively so no other file is ever written over;
  // a short stem keeps it within the longest name the folder takes.
  const std::string stem = "." + target.filename().string().substr(0, 160) + ".";
  std::random_device random;
  std::filesystem::path tmp;
  Fd file;
  for (int attempt = 0; file.fd < 0; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    tmp = folder / (stem + suffix + ".tmp");
    file.fd = open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file.fd < 0 && (errno != EEXIST || attempt == 100)) return failed(errno);
  }
  struct Removal {
    const std::filesystem::path* tmp;
    ~Removal() {
      if (tmp != nullptr) (void)::unlink(tmp->c_str());
    }
  } removal{&tmp};

  // The umask applies only on creation; an existing file keeps the permissions it had.
  if (existed && ::fchmod(file.fd, mode) != 0) return failed(errno);
  if (int err = write_flushed(file, contents)) return failed(err);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(errno);
  removal.tmp = nullptr;
  if (int err = flush_folder_of(target)) return failed(err);
  return {};
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the folder releases its lock.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderLock> lock_folder(const std::filesystem::path& dir) {
  Fd folder(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return fail(wrapped("lock", dir, errno));
  int rc;
  do {
    rc = ::flock(folder.fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(wrapped("lock", dir, errno));
  return FolderLock(folder.release());
}

}  // namespace td::platform
