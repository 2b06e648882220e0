#pragma once

// The toolkit and a window of it, made as the toolkit's tests need them: a failure to make
// either fails the test and gives null.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dialog/toolkit.h"
#include "platform/dialog/window.h"

namespace pendravel::platform::dialog::testing {

inline std::unique_ptr<Toolkit> make_toolkit() {
  auto toolkit = Toolkit::create();
  EXPECT_TRUE(toolkit.has_value()) << toolkit.error();
  return toolkit ? std::move(*toolkit) : nullptr;
}

// A window of that title and client size (units) near the screen's top-left corner.
inline std::unique_ptr<Window> make_window(const Toolkit& toolkit, const std::string& title,
                                           Size client = {380, 300}) {
  WindowAttributes a;
  a.title = title;
  a.position = {40, 30};
  a.client_size = client;
  auto window = Window::create(toolkit, a);
  EXPECT_TRUE(window.has_value()) << window.error();
  return window ? std::move(*window) : nullptr;
}

}  // namespace pendravel::platform::dialog::testing
