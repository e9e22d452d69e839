// The file layer every open, create, read, write, seek, close, rename, link, lock, delete,
// permission copy and sync of the program passes through: thin routines over the system calls,
// each made again when a signal interrupts it (system_call.h), close alone excepted.
// A procedural fault hook, asked once before each operation's system calls, lets tests fail any
// chosen operation.
// Convention: every routine returns a status the caller tests: a handle, a count, a position or
// 0 when the call succeeded, -1 when it failed. A failed call gives its failure as one value, the
// same for every routine, to the caller that passes a DosFailure for it: the operation, the DOS
// code the screens show, the system's errno and the name of the file the call was about (for a
// handle call the file the handle was opened or created as, for a rename or link the name being
// made; each under the name it is shown as, dos_set_shown_name). Nothing of it is kept: the
// caller passes it up or decides on it. The layer writes nothing: the failures of create, read,
// write, seek, sync, rename, link, exchange and the permission copy are also handed, as they
// happen, to the run's failure handler, which shows their DOS error line; open, close, lock and
// delete are silent. What else a failure shows, and how the run ends, the caller decides. A write
// that a full disk stops short returns the count written, after the disk-full failure is handed
// on, and gives that failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Access modes of dos_open and methods of dos_seek.
constexpr uint8_t k_open_read = 0;
constexpr uint8_t k_open_read_write = 2;
constexpr uint8_t k_seek_from_start = 0;
constexpr uint8_t k_seek_from_current = 1;
constexpr uint8_t k_seek_from_end = 2;

// DOS error codes the program names.
constexpr int k_dos_file_not_found = 2;
constexpr int k_dos_path_not_found = 3;
constexpr int k_dos_too_many_open_files = 4;
constexpr int k_dos_access_denied = 5;
constexpr int k_dos_invalid_handle = 6;
constexpr int k_dos_not_same_device = 17;
constexpr int k_dos_general_failure = 31;
constexpr int k_dos_sharing_violation = 32;
constexpr int k_dos_lock_violation = 33;
constexpr int k_dos_disk_full = 39;
constexpr int k_dos_file_exists = 80;
constexpr int k_dos_invalid_parameter = 87;

// What the fault hook asks for: fail with this errno (0: carry on), or move only part of the
// bytes (a read goes on for the rest as after any partial read; a write stops as on a full disk).
struct DosFault {
    int system_error = 0;
    bool short_transfer = false;
};

enum class DosOperation {
    open,
    create,
    read,
    write,
    seek,
    close,
    rename,
    exchange,  // the atomic exchange of two names
    delete_file,
    sync,
    link,
    lock,
    permissions,
    process,  // the start of a child process (child_process.h)
    look,     // a look at what stands under a name or behind a handle (file_query.h)
    allocate  // the last: tests size their tables by it
};

// What a failed call gives its caller: one value for every routine of the layer.
struct DosFailure {
    DosOperation operation = DosOperation::open;
    int code = 0;          // the DOS error code (39 after a write a full disk cut short)
    int system_error = 0;  // the system's own reason, an errno value
    std::string name;      // the file the call was about, as error lines show it
    uint64_t bytes = 0;    // allocate: the size of the block that could not be had
};

// Given, at the moment it happens, every failure that the screen names with a DOS error line (a
// failed create, read, write, seek, sync, rename, link, exchange or setting of permission bits)
// and the failed allocation of a block, so that the run shows its line there, between whatever
// the run showed before and after the call. The layer itself writes nothing; without a handler
// the failure is only given to the caller.
using DosFailureHandler = void (*)(const DosFailure& failure);
void dos_set_failure_handler(DosFailureHandler handler);
// The failure, to the handler if one is set.
void dos_hand_failure(const DosFailure& failure);

// Asked once before the system calls of every operation of the layer (and every memory
// allocation), with the handle the operation is on (-1 for one that names a file).
using DosFaultHook = DosFault (*)(DosOperation operation, int handle);
void dos_set_fault_hook(DosFaultHook hook);
// The hook's answer for one operation (a fault-free answer when no hook is installed).
DosFault dos_fault_for(DosOperation operation, int handle = -1);

// Makes error lines show the file at path under the name the user typed (the on-disk name can
// differ in letter case). Later calls for the same path replace the name.
void dos_set_shown_name(std::string_view path, std::string_view shown);
// Makes a failed create of the file at path name it as shown, where the lines of its handle show
// it under another name (a run's new base, written as the base it becomes).
void dos_set_made_name(std::string_view path, std::string_view shown);
// The name error lines show for the path: its shown name, else the path itself.
std::string dos_shown_name(std::string_view path);

// The folder part of a path: "." when it has none, "/" for a file at the root.
std::string dos_folder_of(std::string_view path);
// The DOS code for an errno; ENOENT becomes 3 when a folder on the path is missing.
int dos_error_code(int system_error, std::string_view path = {});
// The text of a DOS code: a name for every code dos_error_code gives (and 33, the lock's) except
// 6, else the decimal number.
std::string dos_error_text(int code);
// The text of the DOS error line for a failure: the system's own reason where the code's text
// would be too coarse (a read-only file system, a name that is a folder, an exceeded quota), else
// the code's text.
std::string dos_failure_text(const DosFailure& failure);
// The system's own text of the failure's errno, in lower case ("permission denied"), for a line
// that tells a sysop what to change rather than a DOS error line; dos_failure_text when the
// failure has no errno.
std::string dos_system_text(const DosFailure& failure);

// Opens an existing ordinary file (0 read, 1 write, 2 both); up to three attempts, no message.
// Returns the handle, or -1 with the failure of the last attempt.
int dos_open(std::string_view name, uint8_t mode, DosFailure* failure = nullptr);
// Opens an existing ordinary file for reading as dos_open does, but never through a symbolic
// link: a link under the name fails the open.
int dos_open_no_link(std::string_view name, DosFailure* failure = nullptr);
// Makes a new file for reading and writing, only readable and writable by its owner: fails when
// anything (a file, a link, a folder) already stands under the name, and never follows a
// link. Returns the handle, or -1 after the failure is handed on.
int dos_create_new(std::string_view name, DosFailure* failure = nullptr);
// Reads up to count bytes, going on after partial reads; 0 at end of file; -1 after the failure is
// handed on.
int64_t dos_read(int handle, void* buffer, size_t count, DosFailure* failure = nullptr);
// Reads up to count bytes at the byte offset, without moving the handle's position, going on
// after partial reads; 0 at end of file; -1 after the failure is handed on. Counts as a read for
// the fault hook.
int64_t dos_read_at(int handle, void* buffer, size_t count, uint64_t offset,
                    DosFailure* failure = nullptr);
// Writes count bytes, going on after partial writes; returns the count written, which a full
// disk makes short (its failure, code 39, handed on); any other failure is handed on and gives
// -1. A count of 0 sets the file's end at the current position.
int64_t dos_write(int handle, const void* buffer, size_t count, DosFailure* failure = nullptr);
// Moves the position; returns the new position, or -1 after the failure is handed on.
int64_t dos_seek(int handle, int64_t offset, uint8_t method, DosFailure* failure = nullptr);
// Moves to record number x record size from the start (the product taken in 64 bits).
int64_t dos_seek_record(int handle, uint64_t record, size_t record_size, uint8_t method,
                        DosFailure* failure = nullptr);
// Releases the handle (also when the system reports a failure: -1, with no failure given, since
// every file whose data counts is synced before it is closed); silent. A close that a signal
// interrupted has released it too, and is no failure.
int dos_close(int handle);
// Removes the file; silent.
int dos_delete(std::string_view name, DosFailure* failure = nullptr);
// Gives the file a new name, replacing a file of that name; -1 after the failure is handed on
// naming the new name.
int dos_rename(std::string_view old_name, std::string_view new_name, DosFailure* failure = nullptr);
// Gives the file a new name that must not exist yet, and takes the old one away, never replacing
// what stands under the new name (where the system has no such rename, a second name and then
// the old one's deletion, which leaves both names when cut between them). Counts as a rename for
// the fault hook; -1 after the failure is handed on naming the new name ("file exists" when taken).
int dos_rename_new(std::string_view old_name, std::string_view new_name,
                   DosFailure* failure = nullptr);
// Gives the file a second name (a hard link), which must not exist yet; the first name stays.
// -1 after the failure is handed on naming the new name (a file system without hard links refuses
// with 5, access denied; its line shows the system's "operation not permitted").
int dos_link(std::string_view existing_name, std::string_view new_name,
             DosFailure* failure = nullptr);
// The two kinds of lock on a file: an exclusive lock stands alone, a shared one beside other
// shared locks (but no exclusive one).
enum class DosLockMode { exclusive, shared };
// Takes the advisory lock of the open file if no other handle holds a lock that excludes it; -1
// with the code k_dos_lock_violation when one does (the caller decides whether to wait). Silent.
// A handle that holds the other kind of lock gives it up for the new one. The kernel drops the
// lock when the handle is closed or the process ends.
int dos_lock(int handle, DosLockMode mode = DosLockMode::exclusive, DosFailure* failure = nullptr);
// Gives up the lock that the handle holds (none held is no failure); -1 when the system refuses.
// Silent, and gives no failure.
int dos_unlock(int handle);
// Puts the file's written data on stable storage; 0, or -1 after the failure is handed on.
int dos_sync(int handle, DosFailure* failure = nullptr);
// Puts the folder entries of the folder that holds the named file on stable storage;
// 0, or -1 after the failure is handed on.
int dos_sync_folder(std::string_view file_in_folder, DosFailure* failure = nullptr);
// Gives the open file the owner and group of another file, before its permission bits (giving a
// file away may clear its set-id bits). 0, or -1 with the failure given and no line (the model
// named when it cannot be asked, else the file; EPERM for a user who may not give a file away or
// a file system that squashes root): the caller says in its own words that the owner is not kept.
int dos_copy_owner(int handle, std::string_view model_name, DosFailure* failure = nullptr);
// Gives the open file the permission bits of another file; 0, or -1 after the failure is handed on
// (naming the model when it cannot be asked, else the file).
int dos_copy_permissions(int handle, std::string_view model_name, DosFailure* failure = nullptr);
// The one routine that gives nothing back, being a hint: asks the system to start writing the
// file's dirty pages in the byte range to the disk now, without waiting for them: the write
// overlaps the work that follows, and the later dos_sync has less left to do. A hint only: it
// gives no failure, leaves the fault hook alone, prints nothing, and a
// failure (or a system without it) changes nothing but the timing, since every durable point
// still syncs the file.
void dos_start_writeback(int handle, uint64_t offset, uint64_t length);

// What an exchange of two names did.
enum class DosExchange {
    exchanged,    // each name now holds the file the other held, in one atomic step
    unsupported,  // the file system (or the system) has no atomic exchange: nothing changed,
                  // nothing shown; the caller falls back to a rename
    failed,       // refused for another reason: -1's failure value and its DOS error line
};
// Exchanges the files under the two names of one folder atomically (both must exist). A fault
// of EINVAL, ENOSYS, EOPNOTSUPP or EXDEV reads as unsupported.
DosExchange dos_exchange(std::string_view first_name, std::string_view second_name,
                         DosFailure* failure = nullptr);

// The failure value of an operation on the name that failed with errno system_error, as a call of
// the layer would give it (a look at a name that got no answer, a file found missing).
DosFailure dos_failure_of(DosOperation operation, int system_error, std::string_view name);
// The reason of a failure as a line gives it: its text and the file's name ("disk full on
// MSGS.ka-vex-tmp").
std::string dos_failure_reason(const DosFailure& failure);
