// The program's large buffers (record file windows, the message buffer, the index table) are
// taken here, once each.
// Convention: dos_getmem never returns a failure. Without memory it hands the failed allocation
// to the run's failure handler (dos_file.h), which shows "dos_getmem: can't allocate N bytes.",
// and ends the process with exit code 99 through the run-time library's exit, which first runs
// the driver's end-of-run routine: while a pack is under way and not yet committed, it deletes
// the run's own files, and the base stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>

// Points block at a new zero-filled block of at least bytes bytes (any size; 0 gives a block of
// one byte). On failure hands it on and ends the process with exit code 99.
void dos_getmem(uint8_t*& block, size_t bytes);
// Releases the block and sets the pointer to null; a null pointer is left alone.
void dos_freemem(uint8_t*& block);
