#pragma once

// The hive's file: where it lives, reading it, and replacing it whole under the writers' lock.
//
// Readers take no lock: the file is only ever replaced by a rename, so a reader sees the old
// file or the new one, whole. A writer locks the hive's folder (flock), reads the file, writes
// the changed hive to a temporary file in the same folder, fsyncs it, renames it over the hive
// and fsyncs the folder, and only then unlocks. So a crash at any instant leaves the old or
// the new hive, and two writers never lose each other's changes.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/registry/error.h"
#include "platform/registry/hive.h"

namespace pendravel::registry {

// The largest hive file read, in bytes (16 MiB). A user's options take a few hundred bytes; a
// hive of this size parses in a few hundred milliseconds whatever it holds.
inline constexpr std::size_t kMaxHiveFileBytes = 16 * 1024 * 1024;

// ${XDG_CONFIG_HOME:-$HOME/.config}/pendravel/registry.reg, read from the environment at each
// call; an error when neither variable gives a folder.
std::expected<std::string, Status> hive_path();

// The hive as the file holds it now; a missing file is an empty hive. The file is read
// without waiting on it (GuardedFile): a file that is refused (not a regular file, larger than
// kMaxHiveFileBytes) or does not parse reads as an empty hive too and is reported once with a
// warning (target "pendravel_platform::registry"); it is never changed.
std::expected<std::shared_ptr<const Hive>, Status> read_hive();

// How a change went: whether it changed the hive, so the file must be written.
enum class Change { kNone, kChanged };

// Runs change on the current hive under the writers' lock and writes the hive back when it
// reports kChanged. The status is change's error, or the first error of the file operations;
// a hive file that does not parse is refused with ERROR_BADDB, naming the file, and kept; one
// that is refused as read_hive refuses it gives ERROR_CANTREAD with the reason, and is kept.
Status modify_hive(const std::function<std::expected<Change, Status>(Hive&)>& change);

}  // namespace pendravel::registry
