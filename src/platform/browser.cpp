/*
 * Starts the desktop's handler as a child process and leaves a detached thread to reap it, while
 * the caller waits a limited time for the exit status.
 */
#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.h"

extern char** environ;

namespace td::platform {
namespace {

constexpr const char* HANDLER = "xdg-open";

bool is_web_address(std::string_view address) {
  return address.starts_with("https://") || address.starts_with("http://");
}

}  // namespace

Status open_in_browser(std::string_view address) {
  if (!is_web_address(address)) return fail("only http and https addresses are opened in the browser");
  // An owned copy, because argv needs a writable, NUL-terminated string.
  std::string argument(address);
  char* argv[] = {const_cast<char*>(HANDLER), argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp returns the error number itself; errno is not consulted.
  if (const int e = ::posix_spawnp(&pid, HANDLER, nullptr, nullptr, argv, environ); e != 0)
    return fail(std::string("start ") + HANDLER + ": " + os_error_text(e));

  // The child is always reaped, also when the handler outlives the wait below.
  auto status = std::make_shared<std::promise<int>>();
  // The thread shares ownership of the promise, so it can still store the status after this
  // function has returned.
  std::future<int> ended = status->get_future();
  std::thread([pid, status] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    status->set_value(raw);
  }).detach();
  // No answer in time counts as success; the thread keeps waiting.
  if (ended.wait_for(BROWSER_HANDLER_WAIT) != std::future_status::ready) return {};
  const int raw = ended.get();
  if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return {};
  if (WIFEXITED(raw)) return fail(std::string(HANDLER) + " ended with status " + std::to_string(WEXITSTATUS(raw)));
  return fail(std::string(HANDLER) + " was ended by signal " + std::to_string(WTERMSIG(raw)));
}

}  // namespace td::platform
