/*
 * Answers a Reply at most once and frees OpenSSL's state for the calling thread.
 */
#include "commands/reply.h"

#include <utility>

#include <openssl/crypto.h>

namespace td {

void release_thread_crypto_state() noexcept { OPENSSL_thread_stop(); }

void deliver(Reply& reply, Answer answer) noexcept {
  Reply once = std::move(reply);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  reply = nullptr;
  if (!once) return;
  try {
    once(std::move(answer));
  } catch (...) {
  }
}

}  // namespace td
