// Leaks one librsvg handle on purpose. In the sanitizer build the leak checker must report it
// with the suppressions the test command uses: a suppression broad enough to hide it (a whole
// library such as GObject's) would hide the project's own leaks of C objects too.
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstring>

namespace {

// Made in a function of its own so that no copy of the pointer stays on main's stack, where the
// leak checker would find it and call the handle reachable.
[[gnu::noinline]] bool make_and_drop_handle() {
  static const char kSvg[] =
      "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' "
      "height='4'/></svg>";
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(kSvg),
                                                 std::strlen(kSvg), &error);
  if (handle == nullptr) {
    std::fprintf(stderr, "leak canary: %s\n", error != nullptr ? error->message : "no handle");
    return false;
  }
  // Dropped without g_object_unref.
  return true;
}

}  // namespace

int main() { return make_and_drop_handle() ? 0 : 2; }
