// The pause between two looks at something another process holds (a lock, a mark in a file),
// so that a wait polls without keeping a core busy.
// Convention: the routine returns nothing and cannot fail; it leaves nothing behind.
#pragma once

#include <cstdint>

// Sleeps for the milliseconds, or less when a signal arrives meanwhile (the caller looks again
// either way, and asks its own signal flag).
void poll_pause(int64_t milliseconds);
