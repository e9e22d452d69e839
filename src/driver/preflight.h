// What a pack makes sure of before it creates, renames or deletes anything, and what the dry run
// asks the same way: that the base's folder lets the pack link, rename and delete there (among
// it a sticky folder, where only the owner of a file may rename or delete it), and that the
// base's file system has room for the new base and index beside the old ones.
// Convention: preflight_check ends the run with one line and exit code 1 when the pack would be
// refused; the other routines only answer.
#pragma once

#include <cstdint>
#include <string>

#include "pack/pack_records.h"

// The room a pack needs and the room it has. The need is bounded, not computed: a packed base is
// never larger than the old one and the new index is as large as the old, so the pack needs at
// most the old base's and index's bytes again, each rounded up to the file system's blocks, and
// two blocks more for its commit record.
struct PackRoom {
    int64_t needed = 0;       // bytes, the bound above
    int64_t free = 0;         // bytes free to this user, plus those of the backups the pack
                              // replaces before it writes (a backup with no other name)
    std::string file_system;  // where the file system is mounted
    bool known = false;       // false when the file system could not be asked: nothing refused
};

// Asks the base's file system about the room for a pack with these options.
PackRoom preflight_room(const PackOptions& options, const BaseFiles& files);
// "" when this user may rename and delete the files the pack renames and deletes in a sticky
// folder (or the folder is not sticky), else the line to show.
std::string preflight_sticky_folder(const PackOptions& options, const BaseFiles& files);
// The dry run's line when the pack has its room: "Room the pack needs : at most N bytes, free on
// its file system" (the free bytes change from run to run; a refusal names them).
std::string preflight_room_line(const PackRoom& room);
// Checks the folder (folder_check.h, then the sticky folder) and the room, in this order; the
// first that refuses ends the run with its line and exit code 1. Returns the room.
PackRoom preflight_check(const PackOptions& options, const BaseFiles& files,
                         const std::string& display);
