#pragma once

// Opening the files that the program is told to use (a face file, the option store's file, the
// log file) without being stopped or swamped by what the path names.
//
// A path may name a FIFO whose open waits for a writer, a device that never ends (/dev/zero) or
// whose open has effects of its own, or a file far larger than any the program means to read.
// So the path is first looked at (stat) and refused unless it is of an accepted kind, without
// opening it; then it is opened without waiting (O_NONBLOCK, and O_NOCTTY so that a terminal
// never becomes the process's own), and the descriptor is looked at again (fstat): when it is
// no longer the file that was looked at (the path was replaced in between), the whole check is
// made again. A read reads at most one byte more than its limit.
//
//   auto text = GuardedFile::read("/home/u/clock.svg", kMaxFaceFileBytes, "a face file");
//   if (!text) log(text.error().message);
//
// Messages quote the path in single quotes: "'{path}' is not a regular file"; "'{path}' is
// {size} bytes, above the limit of {max} bytes for {purpose}"; "'{path}' grew above the limit
// of {max} bytes for {purpose} while it was read"; otherwise the system's text for the failed
// call ("No such file or directory"). Any thread may use these functions.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace pendravel {

// Why a file could not be opened or read.
struct FileError {
  // The errno of the failed call (ENOENT for a missing file); 0 when the file was refused for
  // its kind or its size.
  int system_error = 0;
  std::string message;
};

// An open descriptor of a file checked as above; closed with the object.
class GuardedFile {
 public:
  // A regular file, opened for reading.
  static std::expected<GuardedFile, FileError> open_for_reading(const std::string& path);

  // A regular file, created (mode 0644 before the umask) when it does not exist and emptied
  // when it does; or a character device (a terminal, /dev/null), opened as it is. Anything
  // else (a FIFO, a socket, a folder) is refused: "'{path}' is neither a regular file nor a
  // character device". The descriptor blocks on writes again once it is open.
  static std::expected<GuardedFile, FileError> open_for_writing(const std::string& path);

  // The whole regular file at path, at most max_bytes long; purpose names what the file is for
  // in the size messages ("a face file", "the option store").
  static std::expected<std::string, FileError> read(const std::string& path, std::size_t max_bytes,
                                                    std::string_view purpose);

  GuardedFile(GuardedFile&& other) noexcept;
  GuardedFile& operator=(GuardedFile&& other) noexcept;
  GuardedFile(const GuardedFile&) = delete;
  GuardedFile& operator=(const GuardedFile&) = delete;
  ~GuardedFile();

  int fd() const { return fd_; }
  // Gives the descriptor away; the caller closes it.
  int release();

  // The rest of the file from the current position, at most max_bytes long (a file opened for
  // reading; see read for the messages).
  std::expected<std::string, FileError> read_all(std::size_t max_bytes, std::string_view purpose);

 private:
  GuardedFile(int fd, std::string path, std::size_t size_hint)
      : fd_(fd), path_(std::move(path)), size_hint_(size_hint) {}

  int fd_ = -1;
  std::string path_;
  std::size_t size_hint_ = 0;  // the size fstat reported when the file was opened
};

}  // namespace pendravel
