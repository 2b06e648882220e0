#pragma once

// A private hive for a test: a temporary folder named by XDG_CONFIG_HOME while it lives, so
// the registry keeps its file in <folder>/pendravel/registry.reg. Also a way to run code in a
// child process.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace pendravel::testing {

class TempHive {
 public:
  TempHive() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pendravel-hive-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~TempHive() {
    ::chmod(root_.c_str(), 0700);
    ::chmod(folder().c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  TempHive(const TempHive&) = delete;
  TempHive& operator=(const TempHive&) = delete;

  const std::string& root() const { return root_; }
  std::string folder() const { return root_ + "/pendravel"; }
  std::string path() const { return folder() + "/registry.reg"; }
  bool exists() const { return std::filesystem::exists(path()); }

  // The hive file's bytes; empty when there is none.
  std::string read() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(std::string_view bytes) const {
    std::filesystem::create_directories(folder());
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string root_;
  std::optional<std::string> old_config_;
};

// Runs body in a forked child and gives its exit status (body's result), or -1 when the child
// did not exit normally.
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pendravel::testing
