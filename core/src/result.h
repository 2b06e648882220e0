#pragma once

// Errors are values: every operation that can fail returns its result or a message text.

#include <expected>
#include <string>
#include <utility>

namespace pendravel {

template <class T>
using Result = std::expected<T, std::string>;

// The error side of a Result, for `return fail("...")`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace pendravel

// PENDRAVEL_TRY(expr): evaluates a Result; on failure returns its error from the enclosing
// function, otherwise yields the value.
#define PENDRAVEL_TRY(expr)                                                  \
  ({                                                                         \
    auto&& pendravel_try_result_ = (expr);                                   \
    if (!pendravel_try_result_.has_value()) {                                \
      return ::pendravel::fail(std::move(pendravel_try_result_).error());    \
    }                                                                        \
    std::move(pendravel_try_result_).value();                                \
  })

// PENDRAVEL_TRY_VOID(expr): the same for a Result<void>.
#define PENDRAVEL_TRY_VOID(expr)                                             \
  do {                                                                       \
    auto&& pendravel_try_result_ = (expr);                                   \
    if (!pendravel_try_result_.has_value()) {                                \
      return ::pendravel::fail(std::move(pendravel_try_result_).error());    \
    }                                                                        \
  } while (false)
