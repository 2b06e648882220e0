/*
 * Turns registry error codes into text and errno values into codes. system_text gives a fixed
 * wording for each code declared beside it, Status::text puts that wording, the number and any
 * detail on one line, and error_from_errno maps the errno of a failed file operation to one of
 * these codes. A code outside that set reads "Unknown error", and an errno outside the mapped ones
 * becomes ERROR_REGISTRY_IO_FAILED.
 */
#include "platform/registry/error.h"

#include <fmt/format.h>

#include <cerrno>

namespace pendravel::registry {

std::string system_text(ErrorCode code) {
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case ERROR_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.";
    case ERROR_INVALID_DRIVE:
      return "The system cannot find the drive specified.";
    case ERROR_WRITE_PROTECT:
      return "The media is write protected.";
    case ERROR_NOT_SUPPORTED:
      return "The request is not supported.";
    case ERROR_BAD_NETPATH:
      return "The network path was not found.";
    case ERROR_BAD_NET_NAME:
      return "The network name cannot be found.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk.";
    case ERROR_BAD_PATHNAME:
      return "The specified path is invalid.";
    case ERROR_FILENAME_EXCED_RANGE:
      return "The filename or extension is too long.";
    case ERROR_BAD_FILE_TYPE:
      return "The file type being saved or retrieved has been blocked.";
    case ERROR_MORE_DATA:
      return "More data is available.";
    case ERROR_BADDB:
      return "The configuration registry database is corrupt.";
    case ERROR_CANTOPEN:
      return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD:
      return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE:
      return "The configuration registry key could not be written.";
    case ERROR_REGISTRY_IO_FAILED:
      return "An I/O operation initiated by the registry failed unrecoverably. The registry "
             "could not read in, or write out, or flush, one of the files that contain the "
             "system's image of the registry.";
    case ERROR_KEY_DELETED:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_IO_DEVICE:
      return "The request could not be performed because of an I/O device error.";
    // Any number not named above lands here, so an unexpected code still gives a readable line
    // rather than nothing.
    default:
      return "Unknown error";
  }
}

std::string Status::text() const {
  // A code with no case still keeps its number: 9999 with no detail gives "Unknown error (os error
  // 9999)".
  std::string text = fmt::format("{} (os error {})", system_text(code_), code_);
  if (!detail_.empty()) {
    text += ": ";
    text += detail_;
  }
  return text;
}

ErrorCode error_from_errno(int err) {
  switch (err) {
    // An errno of 0 maps to ERROR_SUCCESS, so a Status built from it reports ok().
    case 0:
      return ERROR_SUCCESS;
    // A missing file and a missing directory both give ERROR_PATH_NOT_FOUND; this mapping never
    // yields ERROR_FILE_NOT_FOUND.
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_OUTOFMEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EIO:
      return ERROR_IO_DEVICE;
    // Any other errno, such as EBUSY, becomes ERROR_REGISTRY_IO_FAILED, so an unmapped failure is
    // still reported as an error and never as success.
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace pendravel::registry
