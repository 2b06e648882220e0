#pragma once

// Error codes of the registry functions, with the numbers and system texts Windows gives them,
// and the status that every registry function returns.

#include <cstdint>
#include <string>
#include <string_view>

namespace pendravel::registry {

using ErrorCode = std::uint32_t;

inline constexpr ErrorCode ERROR_SUCCESS = 0;
inline constexpr ErrorCode ERROR_FILE_NOT_FOUND = 2;
inline constexpr ErrorCode ERROR_PATH_NOT_FOUND = 3;
inline constexpr ErrorCode ERROR_ACCESS_DENIED = 5;
inline constexpr ErrorCode ERROR_INVALID_HANDLE = 6;
inline constexpr ErrorCode ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr ErrorCode ERROR_OUTOFMEMORY = 14;
inline constexpr ErrorCode ERROR_INVALID_DRIVE = 15;
inline constexpr ErrorCode ERROR_WRITE_PROTECT = 19;
inline constexpr ErrorCode ERROR_NOT_SUPPORTED = 50;
inline constexpr ErrorCode ERROR_BAD_NETPATH = 53;
inline constexpr ErrorCode ERROR_BAD_NET_NAME = 67;
inline constexpr ErrorCode ERROR_INVALID_PARAMETER = 87;
inline constexpr ErrorCode ERROR_DISK_FULL = 112;
inline constexpr ErrorCode ERROR_BAD_PATHNAME = 161;
inline constexpr ErrorCode ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr ErrorCode ERROR_BAD_FILE_TYPE = 222;
inline constexpr ErrorCode ERROR_MORE_DATA = 234;
inline constexpr ErrorCode ERROR_BADDB = 1009;
inline constexpr ErrorCode ERROR_CANTOPEN = 1011;
inline constexpr ErrorCode ERROR_CANTREAD = 1012;
inline constexpr ErrorCode ERROR_CANTWRITE = 1013;
inline constexpr ErrorCode ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr ErrorCode ERROR_KEY_DELETED = 1018;
inline constexpr ErrorCode ERROR_IO_DEVICE = 1117;

// The system's text for a code, as Windows words it ("Access is denied."); codes this layer
// never gives have a generic text.
std::string system_text(ErrorCode code);

// The outcome of a registry function: ERROR_SUCCESS or an error code, and for some errors a
// detail that names what failed (the hive file that does not parse).
class Status {
 public:
  Status() = default;
  Status(ErrorCode code) : code_(code) {}  // NOLINT: codes convert as in the Win32 API
  Status(ErrorCode code, std::string detail) : code_(code), detail_(std::move(detail)) {}

  ErrorCode code() const { return code_; }
  bool ok() const { return code_ == ERROR_SUCCESS; }
  const std::string& detail() const { return detail_; }

  // The one text form of an error everywhere: "Access is denied. (os error 5)", followed by
  // ": " and the detail when there is one.
  std::string text() const;

  friend bool operator==(const Status& s, ErrorCode code) { return s.code_ == code; }

 private:
  ErrorCode code_ = ERROR_SUCCESS;
  std::string detail_;
};

// The code for an errno value of a failed file operation.
ErrorCode error_from_errno(int err);

}  // namespace pendravel::registry
