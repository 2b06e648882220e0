// Every dialog test binary watches its standard error stream: GLib, GTK and dconf print their
// warnings there (a settings store that cannot be reached, a widget misused), and a dialog run
// must print none. What the run printed is passed on unchanged once it is over, and each such
// line fails the run. The tests run one per process, so the run is the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 6> kMarks = {"-WARNING", "-CRITICAL", "Gtk-",
                                                    "Gdk-",     "GLib-",     "dconf"};

class StderrWatch : public ::testing::Environment {
 public:
  void SetUp() override {
    std::fflush(stderr);
    capture_ = std::tmpfile();
    if (capture_ == nullptr) return;
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(capture_), STDERR_FILENO);
  }

  void TearDown() override {
    if (capture_ == nullptr) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::string text;
    std::rewind(capture_);
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), capture_)) > 0;) {
      text.append(buffer.data(), n);
    }
    std::fclose(capture_);
    capture_ = nullptr;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      for (std::string_view mark : kMarks) {
        if (line.find(mark) != std::string_view::npos) {
          ADD_FAILURE() << "printed on the standard error stream: " << line;
          break;
        }
      }
    }
  }

 private:
  std::FILE* capture_ = nullptr;
  int saved_ = -1;
};

[[maybe_unused]] ::testing::Environment* const kWatch =
    ::testing::AddGlobalTestEnvironment(new StderrWatch);

}  // namespace
