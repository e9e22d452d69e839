// Whether the folder of a base lets a pack do there what a pack does: create the new base and
// index, give the base and its index their backup names (a hard link, then a rename), rename the
// new files over the old ones and delete what it made. Asked before anything is touched, by the
// dry run; the check itself changes nothing on the disk.
// Convention: returns "" when nothing it looks at stands in the way, else the one line to show.
#pragma once

#include <string>

#include "pack/pack_records.h"

// Looks at, by the on-disk paths in files:
// - the base's folder: write and search permission for this user (a read-only file system
//   refuses writing even to root), and no immutable or append-only flag;
// - the base and the backup of the base that stands already, and with_index the index and its
//   backup: no immutable or append-only flag; a backup that is not a folder, on the base's file
//   system.
// The flags are asked of the file system (FS_IOC_GETFLAGS); one without them passes. Files that
// do not stand are passed over. The line reads "Unable to pack, " reason " : " name, the name
// being the folder's path (the current folder's full path for a base without one) or the file's
// shown name.
std::string folder_check_pack_allowed(const BaseFiles& files, bool with_index);
