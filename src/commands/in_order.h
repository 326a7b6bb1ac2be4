#pragma once
// Work that must not hold the calling thread, yet must keep the order it came in: the window hands
// the table's inline commands here, so the main loop never waits on a file, a keychain or an
// analysis, while a save is still answered before the list that was asked for after it.

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "commands/command.h"
#include "commands/reply.h"

namespace td {

// Runs bodies one at a time in the order they were posted, each answered as soon as it has run, so
// answers come back in that order too. A thread is started when work arrives and ends once nothing
// is left, so an idle runner holds no thread. Own it through std::shared_ptr: the thread shares it.
class InOrderRunner : public std::enable_shared_from_this<InOrderRunner> {
 public:
  // `body` returns an Answer; `reply` is answered exactly once. When no thread can be had, the work
  // runs on the calling thread (still in order), as it would without a runner.
  template <class Body>
  void post(Reply& reply, Body body) noexcept {
    Job job;
    try {
      job.body = std::move(body);
    } catch (...) {
      deliver(reply, fail(OUT_OF_MEMORY));
      return;
    }
    job.reply = std::move(reply);
    enqueue(std::move(job));
  }

 private:
  struct Job {
    std::function<Answer()> body{};
    Reply reply{};
  };

  void enqueue(Job&& job) noexcept;
  void drain() noexcept;

  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool draining_ = false;
};

}  // namespace td
