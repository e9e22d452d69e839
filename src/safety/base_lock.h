// The waits of a run before it touches a base: the run's lock on the base, which keeps out
// other runs of ka-vex, and the mark "LOCKED" that a node of an older board puts in the base
// header while it writes to the base. Both are polled, so that the wait is bounded (60 seconds
// unless a test sets it) and a signal ends it.
// Convention: the routines return what they found; they show nothing and never end the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fileio/dos_file.h"
#include "pack/pack_records.h"

// What a wait for the base found, for both waits: the run's lock and a node's mark.
enum class LockOutcome {
    locked,         // the base is locked for the rest of the run, or its header not (any more)
                    // marked "LOCKED"
    waited,         // another run that writes held it; this one got it only once that run had
                    // ended (never for a shared lock)
    held_too_long,  // another run kept it locked for the whole wait
    still_marked,   // the header read "LOCKED" for the whole wait
    not_opened,     // the base could not be opened, or its header read
    refused,        // the system refused the lock
    interrupted,    // a signal arrived while waiting
    not_shown,      // wait_begins could not show its line: the wait is given up
};

// Takes the lock of the base (files.base_name) for the rest of the run; handle is then the base,
// open for reading, and the file that stands under the base's name once the lock is held. A run
// that writes (a pack, an undo) takes it exclusive; one that only reads (a check, a dry run)
// takes it shared, beside other such runs. While a run holds a lock that excludes this one, it
// calls wait_begins once and waits (unless it returns false: not_shown). A run that writes and had
// to wait for another that writes is not to go on: whatever the other run did, its result is what
// the operator asked for, so waited tells the caller to stop; one that waited only for runs that
// read goes on (locked). When another file took the base's name during the wait, a run that reads
// opens that one and locks it, and a run that writes gets waited.
// failure, when given, receives why the open or the lock failed (not_opened, refused).
LockOutcome base_lock_take(const BaseFiles& files, int& handle,
                           const std::function<bool()>& wait_begins,
                           DosLockMode mode = DosLockMode::exclusive,
                           DosFailure* failure = nullptr);
// The longest wait of both waits unless a test sets it, in seconds (the help names it).
constexpr int64_t k_lock_wait_seconds = 60;
// The longest wait of both waits, in milliseconds.
int64_t base_lock_wait_ms();
// Locks the named file for the rest of the run, if no other process holds it: a new base is
// locked before it takes the base's name, so that the lock stays on what stands under the name.
// False when it cannot be opened or locked (failure, when given, says why).
bool base_lock_file(const std::string& name, DosFailure* failure = nullptr);

// Whether bytes 16 to 21 of the base's header read "LOCKED": locked (not marked), still_marked,
// or not_opened. failure, when given, receives why the header could not be read.
LockOutcome base_mark(const std::string& base_name, DosFailure* failure = nullptr);
// Waits while the base's header is marked "LOCKED"; calls wait_begins once when it has to wait
// (a false answer gives the wait up: not_shown).
LockOutcome base_lock_wait_unmarked(const std::string& base_name,
                                    const std::function<bool()>& wait_begins,
                                    DosFailure* failure = nullptr);

// Sets the longest wait of both (60 seconds unless set): a seam for tests.
void base_lock_set_wait_ms(int64_t milliseconds);
