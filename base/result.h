#pragma once

// Errors are values: every operation that can fail returns its result or a message text.

#include <expected>
#include <string>
#include <utility>

namespace pendravel {

// A value or the message text of what went wrong. Marked [[nodiscard]] so that no caller can
// drop an error unread; it is a std::expected in every other respect, and converts from one (the
// monadic operations of std::expected answer plain std::expected).
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // Compared as the std::expected they are (without this, std::expected's comparison with a
  // plain value would take the other Result for one).
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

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
