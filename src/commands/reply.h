#pragma once
// How an answer goes back, once. Every invoke is answered exactly once: a body that throws and a task
// whose thread cannot start still answer one error text, since the page waits for it.

#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "commands/command.h"

namespace td {

// Called once with the answer; from a task's own thread for task rows.
using Reply = std::function<void(Answer)>;

// Hands the answer over and empties `reply`, so a second call cannot answer again. What the
// receiver does with it is its own affair: a throwing receiver has still been answered.
void deliver(Reply& reply, Answer answer) noexcept;

// Frees what the crypto library keeps for the calling thread. A thread of answer_on_own_thread calls
// it before answering: left to the library's thread-exit handler, that state could still be half
// freed when a process that was only waiting for the answer ends (the leak checker then reports it).
void release_thread_crypto_state() noexcept;

// Short enough for the string's inline buffer, so it can be made when nothing can be allocated.
inline constexpr const char* OUT_OF_MEMORY = "out of memory";

// Runs `body` (returning an Answer) on a detached thread of its own and answers `reply` with what it
// returns; nothing joins the thread, so the process may end with it under way. When the thread
// cannot be had, `cannot_start` (called here, before this returns) gives the answer: with the
// system's error, or with null when memory ran out. `reply` is answered exactly once.
template <class Body, class CannotStart>
void answer_on_own_thread(Reply& reply, Body body, CannotStart cannot_start) noexcept {
  std::shared_ptr<Reply> pending;
  try {
    // Allocated before the reply moves in, so a failed allocation still leaves it here to answer.
    pending = std::make_shared<Reply>();
    *pending = std::move(reply);
  } catch (...) {
    deliver(reply, cannot_start(nullptr));
    return;
  }
  try {
    std::thread([pending, body = std::move(body)]() mutable noexcept {
      Answer answer = fail(OUT_OF_MEMORY);
      try {
        answer = body();
      } catch (...) {
      }
      release_thread_crypto_state();
      deliver(*pending, std::move(answer));
    }).detach();
  } catch (const std::system_error& e) {
    deliver(*pending, cannot_start(&e));
  } catch (...) {
    deliver(*pending, cannot_start(nullptr));
  }
}

}  // namespace td
