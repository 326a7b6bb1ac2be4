/*
 * Finds an update on the configured feeds, downloads its package next to the program, verifies it
 * and swaps it in by rename. Feed checks and downloads share one fetch routine that follows
 * redirects itself and passes body chunks to a sink. A package goes through download, verification
 * and installation in that order, and a failure in one of these steps removes the temporary file.
 * Finding the running executable and starting a program are separate helpers.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "net/http.h"

extern char** environ;

namespace td::shell {
namespace {

using Clock = std::chrono::steady_clock;

// A stalled download would otherwise hold the page in "installing" for good.
constexpr std::chrono::minutes DOWNLOAD_LIMIT{30};

std::string os_error(int code) { return std::generic_category().message(code); }

// Other 3xx codes, such as 304, go back to the caller as a final answer, and the callers refuse
// them as unexpected.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The address a Location header points to, seen from `base`.
std::string resolve_location(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  const std::size_t scheme_end = base.find("://");
  // Keeps the base's scheme with its colon, so the location supplies everything from the two
  // slashes on.
  if (location.starts_with("//")) return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
  const std::size_t path_start = base.find('/', scheme_end + 3);
  const std::string_view origin = base.substr(0, path_start);
  if (location.starts_with("/")) return std::string(origin) + std::string(location);
  std::string_view path = path_start == std::string_view::npos ? "/" : base.substr(path_start);
  // The query is cut off before the last slash is looked for, since a query may contain slashes
  // itself. From a base path /a/b.json?v=1/2, the location c.json leads to /a/c.json.
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(origin) + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

// One GET, with redirects followed by hand so each hop's address is checked before it is asked.
// The sink sees the bodies of every hop; it looks at the status to keep only the final one.
td::Result<net::Response> fetch(std::string url, const UpdatePolicy& policy, Clock::time_point deadline,
                                const net::ChunkSink& sink) {
  for (int hop = 0;; ++hop) {
    TRY_STATUS(check_update_address(url, policy.allow_loopback_http));
    // The deadline covers the whole chain, so each hop gets just the time the earlier ones left
    // over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return td::fail(url + ": timed out");
    net::Client client = TRY(net::build_client({.timeout = left}));
    net::Response response = TRY_CTX(net::send(client, net::Request{.url = url, .on_chunk = sink}), url);
    if (!is_redirect(response.status)) return response;
    const auto location = net::find_header(response.headers, "Location");
    if (!location || location->empty()) return td::fail(url + ": answered " + net::status_text(response.status) + " without a Location");
    // `hop` equals the redirects already followed. With a limit of 5, the sixth request may still
    // deliver the answer but may not redirect again; a limit of 0 refuses the first redirect.
    if (hop >= policy.max_redirects) return td::fail(url + ": more than " + std::to_string(policy.max_redirects) + " redirects");
    // The new address goes back to the top of the loop, where it is checked like the first one.
    url = resolve_location(url, *location);
  }
}

std::optional<std::uint64_t> content_length(const net::ResponseHead& head) {
  const auto text = net::find_header(head.headers, "Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // The whole value must be one number that fits. Trailing text, a sign or an overflow makes the
  // length count as unknown rather than as an error.
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return n;
}

std::string too_large(std::uint64_t limit) {
  return "the update package is larger than the limit of " + std::to_string(limit) + " bytes";
}

td::Result<std::optional<AvailableUpdate>> check_one(const std::string& endpoint, const SemanticVersion& current,
                                                     const UpdateTarget& target, const UpdatePolicy& policy,
                                                     Clock::time_point deadline) {
  std::string body;
  const net::ChunkSink collect = [&](const net::ResponseHead& head, std::string_view chunk) -> td::Status {
    // Bodies of redirects and error pages are dropped without failing, so that fetch can go on to
    // the next hop or report the status.
    if (head.status != 200) return {};
    // Tested before appending, so the body held in memory stays within the limit.
    if (body.size() + chunk.size() > policy.max_feed_bytes) {
      return td::fail("the update feed is larger than " + std::to_string(policy.max_feed_bytes) + " bytes");
    }
    body.append(chunk);
    return {};
  };
  const net::Response response = TRY_CTX(fetch(endpoint, policy, deadline, collect), "fetch update feed");
  // Looked at before the status, so that a 200 answer with a body error is not parsed as a feed.
  if (response.body_error) return td::fail("fetch update feed: " + endpoint + ": " + *response.body_error);
  // No content is the server's way of saying there is no update, so there is no feed to parse.
  if (response.status == 204) return std::optional<AvailableUpdate>{};
  if (response.status != 200) {
    return td::fail("fetch update feed: " + endpoint + ": the server answered " + net::status_text(response.status));
  }
  const UpdateFeed feed = TRY(read_update_feed(body));
  return evaluate_feed(feed, current, target, policy.allow_loopback_http);
}

// The temporary file beside the target, removed unless kept.
struct TempFile {
  // Filled in after the file exists, so a failed creation leaves nothing to unlink. Copying is
  // disabled because two owners would close the same descriptor and remove the same file twice.
  // `keep` spares the file, while the descriptor is closed either way.
  std::filesystem::path path{};
  int fd = -1;
  bool keep = false;
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

td::Status write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
    // other 6. An interruption by a signal is retried.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return td::fail("write " + path.string() + ": " + os_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself last through a power loss. Errors are ignored, because by then the new
// file is already in place.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

UpdatePolicy build_update_policy(const UpdaterSettings& settings) {
  return UpdatePolicy{.pubkey = settings.pubkey, .allow_loopback_http = build_allows_loopback_http()};
}

td::Result<std::optional<AvailableUpdate>> check_for_update(const std::vector<std::string>& endpoints,
                                                            const SemanticVersion& current,
                                                            const UpdateTarget& target, const UpdatePolicy& policy,
                                                            std::chrono::milliseconds timeout) {
  if (endpoints.empty()) return td::fail("no update feed is configured");
  // One deadline for the whole list, so a slow endpoint shortens the time left for those after it.
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string last_error;
  for (const std::string& endpoint : endpoints) {
    auto found = check_one(endpoint, current, target, policy, deadline);
    // "No update" is also a successful answer and ends the search; later endpoints are asked just
    // when the earlier ones fail. If all of them fail, the last error is the one reported.
    if (found) return found;
    last_error = std::move(found).error();
  }
  return td::fail(last_error);
}

std::string download_event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::started:
      // An unknown length leaves contentLength out instead of sending zero.
      if (!event.content_length) return R"({"event":"Started","data":{}})";
      return R"({"event":"Started","data":{"contentLength":)" + std::to_string(*event.content_length) + "}}";
    case DownloadEvent::Kind::progress:
      return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(event.chunk_length) + "}}";
    case DownloadEvent::Kind::finished:
      return R"({"event":"Finished"})";
  }
  // A new event kind needs its own case above, since reaching this point is undefined behaviour.
  std::unreachable();
}

td::Result<std::filesystem::path> download_update(const AvailableUpdate& update, const std::filesystem::path& target,
                                                  const UpdatePolicy& policy, const DownloadProgress& progress) {
  TempFile file;
  // The file sits in the target's own folder because rename cannot cross file systems. For a
  // target named "app" the pattern is ".app.update-XXXXXX", and mkostemp writes the real name over
  // the X's in place.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkostemp creates the file 0600: nobody else reads or swaps it while it is unverified.
  file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file.fd < 0) return td::fail("create " + pattern + ": " + os_error(errno));
  file.path = pattern;

  bool started = false;
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  // Runs once per download, at the first chunk of the 200 answer, or after the fetch if the body
  // was empty. An announced size over the limit is refused before anything is written.
  const auto start = [&](const net::ResponseHead& head) -> td::Status {
    started = true;
    announced = content_length(head);
    if (announced && *announced > policy.max_package_bytes) return td::fail(too_large(policy.max_package_bytes));
    if (progress) progress(DownloadEvent{.kind = DownloadEvent::Kind::started, .content_length = announced});
    return {};
  };
  const net::ChunkSink sink = [&](const net::ResponseHead& head, std::string_view chunk) -> td::Status {
    if (head.status != 200) return {};  // a redirect's or an error page's body
    if (!started) TRY_STATUS(start(head));
    received += chunk.size();
    // Counted as well as announced, since the length may be missing or differ from what arrives.
    if (received > policy.max_package_bytes) return td::fail(too_large(policy.max_package_bytes));
    TRY_STATUS(write_all(file.fd, chunk, file.path));
    if (progress) progress(DownloadEvent{.kind = DownloadEvent::Kind::progress, .chunk_length = chunk.size()});
    return {};
  };

  const std::string& url = update.package.url;
  const net::Response response = TRY_CTX(fetch(url, policy, Clock::now() + DOWNLOAD_LIMIT, sink), "download update");
  if (response.body_error) return td::fail("download update: " + url + ": " + *response.body_error);
  if (response.status != 200) {
    return td::fail("download update: " + url + ": the server answered " + net::status_text(response.status));
  }
  // An empty body may bring no chunk at all; the started event and the length check must still
  // happen.
  if (!started) TRY_STATUS(start(net::ResponseHead{.status = response.status, .headers = response.headers}));
  if (announced && received != *announced) {
    return td::fail("download update: " + url + ": received " + std::to_string(received) + " of " +
                    std::to_string(*announced) + " bytes");
  }
  // The data must reach the disk before the later rename, or a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(file.fd) != 0) return td::fail("write " + file.path.string() + ": " + os_error(errno));
  // Tells that the transfer is complete; the signature has not been checked at this point.
  if (progress) progress(DownloadEvent{.kind = DownloadEvent::Kind::finished});
  // Set last, so that each earlier return lets the destructor remove the file.
  file.keep = true;
  return file.path;
}

td::Status verify_downloaded_update(const std::filesystem::path& downloaded, const AvailableUpdate& update,
                                    const UpdatePolicy& policy) {
  std::ifstream in(downloaded, std::ios::binary);
  // The whole package is read into memory, because the signature check takes it as one block.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  td::Status checked = in.bad() || !in.is_open() ? td::fail("read " + downloaded.string() + ": cannot read the file")
                                                 : verify_update_signature(bytes, update.package.signature, policy.pubkey);
  // A package that fails is deleted at once, so it cannot be installed later by its path.
  if (!checked) ::unlink(downloaded.c_str());
  return checked;
}

// Does not look at the signature: the caller must have run verify_downloaded_update on this file
// first, as download_and_install does.
td::Status install_downloaded_update(const std::filesystem::path& downloaded, const std::filesystem::path& target) {
  // Callers build the text, errno included, before this runs, so the unlink cannot change the
  // reported error.
  const auto failed = [&](std::string text) -> td::Status {
    ::unlink(downloaded.c_str());
    return td::fail(std::move(text));
  };
  // mkostemp left the file without execute permission, and the rename carries its mode over to the
  // target.
  if (::chmod(downloaded.c_str(), 0755) != 0) return failed("replace " + target.string() + ": " + os_error(errno));
  // One rename: the running program's file is either the old one or the new one, never half of each.
  if (::rename(downloaded.c_str(), target.c_str()) != 0) {
    return failed("replace " + target.string() + ": " + os_error(errno));
  }
  sync_folder(target.parent_path());
  return {};
}

td::Status download_and_install(const AvailableUpdate& update, const std::filesystem::path& target,
                                const UpdatePolicy& policy, const DownloadProgress& progress) {
  const std::filesystem::path downloaded = TRY(download_update(update, target, policy, progress));
  TRY_STATUS(verify_downloaded_update(downloaded, update, policy));
  return install_downloaded_update(downloaded, target);
}

td::Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  // On Linux this link reads with " (deleted)" appended once the running file has been replaced,
  // so ask for the path before installing.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return td::fail("read /proc/self/exe: " + ec.message());
  return path;
}

td::Result<pid_t> start_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(executable.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  // Pointers are taken after `owned` is complete, because growing the vector could move the
  // strings. posix_spawn wants writable, null-terminated arguments, hence the copies and the final
  // null pointer.
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error comes back as the return value, not through errno. The path is used as given,
  // without a PATH search, and the new program inherits this one's environment.
  if (const int rc = ::posix_spawn(&pid, owned.front().c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    return td::fail("start " + executable.string() + ": " + os_error(rc));
  }
  return pid;
}

}  // namespace td::shell
