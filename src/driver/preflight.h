// What a pack makes sure of before it creates, renames or deletes anything, and what the dry run
// asks the same way: that the base and index are not read-only to their owner, that the base's
// folder lets the pack link, rename and delete there, that the
// packed base and index can keep the owner of the old ones (only their owner or root may pack
// them), that a sticky folder lets this user rename and delete the backups, and that the base's
// file system has room for the new base and index beside the old ones.
// Convention: the routines only answer; preflight_check returns the stop of a pack that would be
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "pack/pack_records.h"

// The room a pack needs and the room it has. The need is bounded, not computed: a packed base is
// never larger than the old one and the new index is as large as the old, so the pack needs at
// most the old base's and index's bytes again, each rounded up to the file system's blocks, and
// two blocks more for its commit record.
struct PackRoom {
    int64_t needed = 0;       // bytes, the bound above
    int64_t free = 0;         // bytes free to this user (the previous backups stay until after
                              // the commit point, so their room is not counted)
    std::string file_system;  // where the file system is mounted
    bool known = false;       // false when the file system could not be asked: nothing refused
};

// Asks the base's file system about the room for a pack with these options.
PackRoom preflight_room(const PackOptions& options, const BaseFiles& files);
// "" when the owner of the base and (with_index) of its index may write them; else the line to
// show, which names the first that is read-only: a pack and an undo refuse it (a conference kept
// as it is, which either would replace), a dry run says that a pack would be refused.
std::string preflight_read_only(const PackOptions& options, const BaseFiles& files,
                                bool with_index);
// "" when the packed files can keep the owner of the old ones: this run is root, or the owner of
// the base and (unless NOINDEX) of its index; else the line to show, which names the first file
// of another user and says whom to run as.
std::string preflight_owner(const PackOptions& options, const BaseFiles& files);
// "" when this user may rename and delete the files the pack renames and deletes in a sticky
// folder (or the folder is not sticky), else the line to show.
std::string preflight_sticky_folder(const PackOptions& options, const BaseFiles& files);
// The dry run's line when the pack has its room: "Room the pack needs : at most N bytes, free on
// its file system" (the free bytes change from run to run; a refusal names them).
std::string preflight_room_line(const PackRoom& room);
// Checks the files' write permission, the folder (folder_check.h), the owner, the sticky folder
// and the room, in this order,
// and leaves the room in room; the first that refuses gives the ending, a stop with its line.
std::optional<RunEnd> preflight_check(const PackOptions& options, const BaseFiles& files,
                                      const std::string& shown, PackRoom& room);
