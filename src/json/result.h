#pragma once
// The one failure value of the code base: the exact text the page shows.

#include <expected>
#include <string>
#include <utility>

namespace td {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace td

// Evaluates a Result; returns its error from the enclosing function, else yields the moved value.
#define TRY(expr)                                                        \
  __extension__({                                                        \
    auto&& td_try_result_ = (expr);                                      \
    if (!td_try_result_) return ::std::unexpected(std::move(td_try_result_).error()); \
    std::move(td_try_result_).value();                                   \
  })

// As TRY, for a Result<void>.
#define TRY_STATUS(expr)                                                 \
  do {                                                                   \
    auto&& td_try_result_ = (expr);                                      \
    if (!td_try_result_) return ::std::unexpected(std::move(td_try_result_).error()); \
  } while (0)

// As TRY, with the error wrapped as "{context}: {error}".
#define TRY_CTX(expr, context)                                           \
  __extension__({                                                        \
    auto&& td_try_result_ = (expr);                                      \
    if (!td_try_result_)                                                 \
      return ::std::unexpected(std::string(context) + ": " + std::move(td_try_result_).error()); \
    std::move(td_try_result_).value();                                   \
  })
