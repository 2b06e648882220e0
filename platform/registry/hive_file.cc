#include "platform/registry/hive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/guarded_file.h"
#include "base/log.h"

namespace pendravel::registry {
namespace {

constexpr std::string_view kFileName = "registry.reg";
constexpr std::string_view kTempPrefix = "registry.reg.tmp-";

spdlog::logger& logger() { return log::target("pendravel_platform::registry"); }

Status errno_status() { return Status(error_from_errno(errno)); }

// Closes a descriptor when it goes; closing also releases a flock held through it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome (a delayed write error shows here).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Creates the folder and those above it that are missing.
Status make_folders(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status() : Status(ERROR_PATH_NOT_FOUND);
  }
  if (errno != ENOENT) return errno_status();
  std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    Status parent = make_folders(folder.substr(0, slash));
    if (!parent.ok()) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return errno == EEXIST ? Status() : errno_status();
  }
  // The new folder's entry is made durable too, as the hive's is after its rename.
  std::string parent = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : folder.substr(0, slash);
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0 || ::fsync(parent_fd.get()) != 0) return errno_status();
  return Status();
}

// Why a hive file was not read: a failed system call, or the file refused for its kind or its
// size.
struct ReadFailure {
  Status status;
  std::string refusal;  // the reason the file was refused; empty for a failed call
};

// The file's bytes; none when it does not exist.
std::expected<std::optional<std::string>, ReadFailure> read_file(const std::string& path) {
  auto bytes = GuardedFile::read(path, kMaxHiveFileBytes, "the option store");
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const FileError& error = bytes.error();
  if (error.system_error == ENOENT || error.system_error == ENOTDIR) {
    return std::optional<std::string>();
  }
  if (error.system_error != 0) {
    return std::unexpected(ReadFailure{Status(error_from_errno(error.system_error)), {}});
  }
  return std::unexpected(ReadFailure{Status(ERROR_CANTREAD), error.message});
}

// The last hive file read or written, by its path and exact bytes, with what they parse to:
// reading the file is cheap, parsing it is not, and a caller reads one hive many times.
struct ParseCache {
  std::mutex mutex;
  std::string path;
  std::string bytes;
  Result<std::shared_ptr<const Hive>> hive = fail("");
  bool warned = false;  // whether these bytes were reported as not parsing
  std::string refusal;  // why the file was refused when it was last reported so
};

ParseCache& cache() {
  static ParseCache* instance = new ParseCache;
  return *instance;
}

void remember(const std::string& path, std::string bytes, std::shared_ptr<const Hive> hive) {
  ParseCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.path = path;
  c.bytes = std::move(bytes);
  c.hive = std::move(hive);
  c.warned = false;
}

// The hive that bytes parse to, or why they do not parse.
Result<std::shared_ptr<const Hive>> parse_cached(const std::string& path, std::string bytes) {
  ParseCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (c.path == path && c.bytes == bytes) return c.hive;
  }
  Result<std::shared_ptr<const Hive>> hive = fail("");
  if (auto parsed = Hive::parse(bytes)) {
    hive = std::make_shared<const Hive>(std::move(*parsed));
  } else {
    hive = fail(std::move(parsed).error());
  }
  std::lock_guard lock(c.mutex);
  c.path = path;
  c.bytes = std::move(bytes);
  c.hive = hive;
  c.warned = false;
  return hive;
}

// Warns about a hive that does not parse once for each content of the file.
void warn_unparsable(const std::string& path, const std::string& why) {
  {
    ParseCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.path == path && c.warned) return;
    c.warned = true;
  }
  logger().warn("Registry file {} does not parse ({}); reading it as empty and leaving it as it is",
                path, why);
}

// Warns about a hive file that is refused once for each reason, until it reads again.
void warn_refused(const std::string& why) {
  {
    ParseCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.refusal == why) return;
    c.refusal = why;
  }
  logger().warn("Registry file refused: {}; reading it as empty and leaving it as it is", why);
}

void forget_refusal() {
  ParseCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.refusal.clear();
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_status();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status();
}

// Removes temporary files that a writer killed before its rename left behind. Runs under the
// lock, so no temporary file of a live writer exists.
void remove_stale_temporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(kTempPrefix)) {
      ::unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Writes bytes to a temporary file beside the hive, fsyncs it, renames it over the hive and
// fsyncs the folder.
Status replace_file(const std::string& path, int folder_fd, std::string_view bytes) {
  std::string folder = folder_of(path);
  remove_stale_temporaries(folder);
  std::string temp = fmt::format("{}/{}XXXXXX", folder, kTempPrefix);
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno_status();
  Status status = write_all(fd.get(), bytes);
  if (status.ok() && ::fsync(fd.get()) != 0) status = errno_status();
  if (status.ok() && !fd.close()) status = errno_status();
  if (status.ok() && ::rename(temp.c_str(), path.c_str()) != 0) status = errno_status();
  if (!status.ok()) {
    ::unlink(temp.c_str());
    return status;
  }
  if (::fsync(folder_fd) != 0) return errno_status();
  return Status();
}

}  // namespace

std::expected<std::string, Status> hive_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && *config) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home && *home) {
      base = home;
    } else {
      passwd entry;
      passwd* found = nullptr;
      char buffer[4096];
      if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found ||
          !found->pw_dir || !*found->pw_dir) {
        return std::unexpected(Status(ERROR_PATH_NOT_FOUND));
      }
      base = found->pw_dir;
    }
    base += "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return fmt::format("{}/pendravel/{}", base, kFileName);
}

std::expected<std::shared_ptr<const Hive>, Status> read_hive() {
  auto path = hive_path();
  if (!path) return std::unexpected(path.error());
  static const auto empty = std::make_shared<const Hive>();
  auto bytes = read_file(*path);
  if (!bytes) {
    if (bytes.error().refusal.empty()) return std::unexpected(bytes.error().status);
    warn_refused(bytes.error().refusal);
    return empty;
  }
  forget_refusal();
  if (!*bytes) return empty;
  auto hive = parse_cached(*path, std::move(**bytes));
  if (!hive) {
    warn_unparsable(*path, hive.error());
    return empty;
  }
  return *hive;
}

Status modify_hive(const std::function<std::expected<Change, Status>(Hive&)>& change) {
  auto path = hive_path();
  if (!path) return path.error();
  std::string folder = folder_of(*path);
  Status status = make_folders(folder);
  if (!status.ok()) return status;

  Fd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0) return errno_status();
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno_status();
  }

  auto bytes = read_file(*path);
  if (!bytes) {
    const ReadFailure& failure = bytes.error();
    if (failure.refusal.empty()) return failure.status;
    return Status(failure.status.code(), fmt::format("{}; it is left as it is", failure.refusal));
  }
  Hive hive;
  if (*bytes) {
    auto parsed = parse_cached(*path, std::move(**bytes));
    if (!parsed) {
      return Status(ERROR_BADDB, fmt::format("{} does not parse ({}); it is left as it is", *path,
                                             parsed.error()));
    }
    hive = **parsed;
  }
  auto changed = change(hive);
  if (!changed) return changed.error();
  if (*changed == Change::kNone) return Status();
  std::string text = hive.serialize();
  status = replace_file(*path, lock.get(), text);
  if (status.ok()) remember(*path, std::move(text), std::make_shared<const Hive>(std::move(hive)));
  return status;
}

}  // namespace pendravel::registry
