#include "base/guarded_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pendravel {
namespace {

// A path replaced again and again while it is opened is given up after this many tries.
constexpr int kAttempts = 8;

FileError system_error(int error) { return {error, std::strerror(error)}; }

FileError refused(std::string message) { return {0, std::move(message)}; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Clears O_NONBLOCK: it served the open; reads and writes of what was accepted may wait.
void make_blocking(int fd) {
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK)) {
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

std::string changed_message(const std::string& path) {
  return fmt::format("'{}' changed while it was opened", path);
}

}  // namespace

GuardedFile::GuardedFile(GuardedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_hint_(other.size_hint_) {}

GuardedFile& GuardedFile::operator=(GuardedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_hint_ = other.size_hint_;
  }
  return *this;
}

GuardedFile::~GuardedFile() {
  if (fd_ >= 0) ::close(fd_);
}

int GuardedFile::release() { return std::exchange(fd_, -1); }

std::expected<GuardedFile, FileError> GuardedFile::open_for_reading(const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat before = {};
    if (::stat(path.c_str(), &before) != 0) return std::unexpected(system_error(errno));
    if (!S_ISREG(before.st_mode)) {
      return std::unexpected(refused(fmt::format("'{}' is not a regular file", path)));
    }
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error(errno));
    GuardedFile file(fd, path, 0);
    struct stat after = {};
    if (::fstat(fd, &after) != 0) return std::unexpected(system_error(errno));
    // Replaced between the two looks: look again at what the path names now.
    if (!same_file(before, after)) continue;
    make_blocking(fd);
    file.size_hint_ = static_cast<std::size_t>(std::max<off_t>(after.st_size, 0));
    return file;
  }
  return std::unexpected(refused(changed_message(path)));
}

std::expected<GuardedFile, FileError> GuardedFile::open_for_writing(const std::string& path) {
  auto wrong_kind = [&] {
    return refused(fmt::format("'{}' is neither a regular file nor a character device", path));
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat before = {};
    const bool exists = ::stat(path.c_str(), &before) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(system_error(errno));
    if (exists && !S_ISREG(before.st_mode) && !S_ISCHR(before.st_mode)) {
      return std::unexpected(wrong_kind());
    }
    // Not emptied yet: only the file that was looked at is emptied. A missing file is created;
    // what the path names when the open comes is checked on the descriptor.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (exists ? 0 : O_CREAT);
    const int fd = open_retrying(path.c_str(), flags, 0644);
    if (fd < 0) {
      // Gone in between: look again.
      if (exists && errno == ENOENT) continue;
      // A FIFO made in between, without a reader.
      if (!exists && errno == ENXIO) return std::unexpected(wrong_kind());
      return std::unexpected(system_error(errno));
    }
    GuardedFile file(fd, path, 0);
    struct stat after = {};
    if (::fstat(fd, &after) != 0) return std::unexpected(system_error(errno));
    if (exists && !same_file(before, after)) continue;
    if (!S_ISREG(after.st_mode) && !S_ISCHR(after.st_mode)) return std::unexpected(wrong_kind());
    if (S_ISREG(after.st_mode)) {
      while (::ftruncate(fd, 0) != 0) {
        if (errno != EINTR) return std::unexpected(system_error(errno));
      }
    }
    make_blocking(fd);
    return file;
  }
  return std::unexpected(refused(changed_message(path)));
}

std::expected<std::string, FileError> GuardedFile::read_all(std::size_t max_bytes,
                                                            std::string_view purpose) {
  if (size_hint_ > max_bytes) {
    return std::unexpected(
        refused(fmt::format("'{}' is {} bytes, above the limit of {} bytes for {}", path_,
                            size_hint_, max_bytes, purpose)));
  }
  // The file may grow after fstat (and files such as those of /proc tell no size): at most one
  // byte more than the limit is read, which is enough to know that it is too large.
  std::string text;
  text.reserve(size_hint_);
  char buffer[65536];
  while (text.size() <= max_bytes) {
    const std::size_t wanted = std::min(sizeof buffer, max_bytes + 1 - text.size());
    const ssize_t count = ::read(fd_, buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (text.size() > max_bytes) {
    return std::unexpected(
        refused(fmt::format("'{}' grew above the limit of {} bytes for {} while it was read", path_,
                            max_bytes, purpose)));
  }
  return text;
}

std::expected<std::string, FileError> GuardedFile::read(const std::string& path,
                                                        std::size_t max_bytes,
                                                        std::string_view purpose) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(std::move(file).error());
  return file->read_all(max_bytes, purpose);
}

}  // namespace pendravel
