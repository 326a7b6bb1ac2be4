#include "commands/in_order.h"

#include <thread>

namespace td {

void InOrderRunner::enqueue(Job&& job) noexcept {
  bool start = false;
  try {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));  // leaves `job` as it was when it throws
    start = !std::exchange(draining_, true);
  } catch (...) {
    deliver(job.reply, fail(OUT_OF_MEMORY));
    return;
  }
  if (!start) return;
  try {
    std::thread([self = shared_from_this()] { self->drain(); }).detach();
  } catch (...) {
    // No thread (or a runner not owned by a shared_ptr): the queue is worked off here instead.
    drain();
  }
}

void InOrderRunner::drain() noexcept {
  for (;;) {
    Job job;
    {
      const std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Answer answer = fail(OUT_OF_MEMORY);
    try {
      answer = job.body();
    } catch (...) {
    }
    // Before the answer, as a task does: the receiver may end the process on it.
    release_thread_crypto_state();
    deliver(job.reply, std::move(answer));
  }
}

}  // namespace td
