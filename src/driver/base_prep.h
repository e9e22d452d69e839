// Getting a base ready to pack: the base and its index are found on disk (whatever their letter
// case), checked, moved aside as .BAK and .BDX, an empty new base is made under the old name
// with the old header as its first block, and the index table is set up. Until the pack is
// committed, every end of the run puts the old files back under their own names.
#pragma once

#include <string>

#include "pack/pack_records.h"

// Prepares files and index for the pack of the base typed on the command line; display is the
// upper-cased path as typed, as every message shows it. Ends the run with a line and exit code
// 1 when a file is missing, the base has no header or is too large, or a file cannot be opened
// or created; with the run-time error report when a rename is refused. On return the progress
// text "Ka-Vexing : " and the path stand on the screen without a line end.
void prepare_message_base(const std::string& typed_path, const PackOptions& options,
                          BaseFiles& files, IndexTable& index, std::string& display);

// Puts the old base and index back under their own names (replacing any new file there) and
// forgets the pack. Returns false when a rename back was refused; the old files then keep
// their backup names, which a line on the screen has named.
bool restore_message_base();

// Makes the new files' names durable and gives up the way back: from here on the run keeps
// the new base. Returns false when the directory could not be committed (nothing is given up).
bool commit_message_base();

// Ends a failed or interrupted pack: the old files are put back, one line says so, and the
// process ends with the exit code.
[[noreturn]] void abandon_message_base(const std::string& display, bool interrupted, int exit_code);
