// A window inside another client's window, as a preview inside a settings page.

#include <gtest/gtest.h>

#include "platform/shell/event_loop.h"
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::shell {
namespace {

using testing::ScriptedHandler;
using testing::TestDisplay;
using testing::Watchdog;

TEST(ForeignParent, ClientSizeOfAWindow) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  ::Window parent = other.create_window(10, 10, 152, 112);
  ::Window stale = other.stale_id();
  struct Case {
    uint64_t id;
    std::string expected;
  };
  const Case cases[] = {
      {parent, "152x112"},
      {other.root(), "1280x1024"},
      {stale, fmt::format("Window {} does not exist: BadWindow (invalid Window parameter)", stale)},
      {0, "Window 0 does not exist: it is no X window id"},
      // Cut to 32 bits, this would name the parent.
      {(uint64_t{1} << 32) + parent,
       fmt::format("Window {} does not exist: it is no X window id", (uint64_t{1} << 32) + parent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto size = loop->client_size(c.id);
    EXPECT_EQ(size ? fmt::format("{}x{}", size->width, size->height) : size.error(), c.expected);
  }
}

// The child fills the size it is given inside the parent; destroying the parent destroys the
// child, which the loop reports, and the application can end the loop on it.
TEST(ForeignParent, ChildFillsTheParentAndDiesWithIt) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  ::Window parent = other.create_window(20, 30, 152, 112);
  PhysicalSize parent_size = loop->client_size(parent).value();

  ScriptedHandler handler;
  std::shared_ptr<Window> child;
  std::string placement;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.title = "Pendravel";
    a.visibility = Visibility::Hidden;
    a.inner_size = parent_size;
    a.position = PhysicalPosition{0, 0};
    a.decorations = Decorations::Hidden;
    a.parent_window = parent;
    auto created = active.create_window(a);
    ASSERT_TRUE(created.has_value()) << created.error();
    child = *created;
    child->set_visible(Visibility::Visible);
    child->request_redraw();
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId id, const WindowEvent& event) {
    EXPECT_EQ(id, child->id());
    if (std::holds_alternative<RedrawRequested>(event) && placement.empty()) {
      placement = other.geometry(child->id());
      // The parent goes while the child is drawn.
      other.destroy(parent);
      child->request_redraw();
    }
    if (std::holds_alternative<Destroyed>(event)) active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(placement, fmt::format("152x112+20+30 border 0 parent {}", parent));
  EXPECT_EQ(handler.events_without({"redraw"}), "destroyed");
  EXPECT_TRUE(child->is_destroyed());
  // A window that is gone answers with what was last known and ignores requests.
  child->request_redraw();
  child->set_visible(Visibility::Visible);
  EXPECT_EQ(child->inner_size(), (PhysicalSize{152, 112}));
  child.reset();
}

}  // namespace
}  // namespace pendravel::platform::shell
