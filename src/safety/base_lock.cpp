#include "safety/base_lock.h"

#include <array>

#include "console/runtime_signal.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "fileio/poll_pause.h"

namespace {

int64_t g_wait_ms = k_lock_wait_seconds * 1000;
constexpr int64_t k_poll_ms = 20;

constexpr std::string_view k_mark = "LOCKED";

enum class Attempt { done, retry, failed };

// One try at the lock of the open base; failure says why it failed.
Attempt try_lock(int handle, DosLockMode mode, DosFailure& failure) {
    if (dos_lock(handle, mode, &failure) == 0) {
        return Attempt::done;
    }
    return failure.code == k_dos_lock_violation ? Attempt::retry : Attempt::failed;
}

// While an exclusive lock is refused: true when a run that writes holds the base, false when
// only runs that read do (a shared lock is granted beside theirs, and given up at once).
bool held_by_a_writer(int handle) {
    DosFailure failure;
    if (dos_lock(handle, DosLockMode::shared, &failure) == 0) {
        dos_unlock(handle);
        return false;
    }
    return failure.code == k_dos_lock_violation;
}

}  // namespace

void base_lock_set_wait_ms(int64_t milliseconds) {
    g_wait_ms = milliseconds;
}

int64_t base_lock_wait_ms() {
    return g_wait_ms;
}

LockOutcome base_lock_take(const BaseFiles& files, int& handle,
                           const std::function<bool()>& wait_begins, DosLockMode mode,
                           DosFailure* failure) {
    DosFailure failed;
    bool exclusive = mode == DosLockMode::exclusive;
    bool wait_said = false;
    bool writer_seen = false;  // a run that writes held the base while this one waited
    int64_t waited = 0;
    for (;;) {
        handle = dos_open(files.base_name, k_open_read, &failed);
        if (handle == -1) {
            if (failure != nullptr) {
                *failure = failed;
            }
            return LockOutcome::not_opened;
        }
        bool had_to_wait = false;
        for (;; waited += k_poll_ms) {
            Attempt attempt = try_lock(handle, mode, failed);
            if (attempt == Attempt::done) {
                break;
            }
            if (attempt == Attempt::retry) {
                had_to_wait = true;
                writer_seen = writer_seen || (exclusive && held_by_a_writer(handle));
                if (!wait_said && wait_begins != nullptr && !wait_begins()) {
                    dos_close(handle);
                    handle = -1;
                    return LockOutcome::not_shown;
                }
                wait_said = true;
            }
            if (attempt == Attempt::failed || runtime_signal_pending() != 0 ||
                waited >= g_wait_ms) {
                dos_close(handle);
                handle = -1;
                if (runtime_signal_pending() != 0) {
                    return LockOutcome::interrupted;
                }
                if (attempt == Attempt::failed && failure != nullptr) {
                    *failure = failed;
                }
                return attempt == Attempt::failed ? LockOutcome::refused
                                                  : LockOutcome::held_too_long;
            }
            poll_pause(k_poll_ms);
        }
        // The handle stays open: the lock is held until the process ends. It must be on the
        // file under the name: a run that replaced the base during the wait locked its new file
        // before it gave it the name, and the lock on the old one says nothing about that.
        if (file_is_open_as(handle, files.base_name)) {
            return writer_seen ? LockOutcome::waited : LockOutcome::locked;
        }
        dos_close(handle);
        handle = -1;
        if (exclusive && had_to_wait) {
            return LockOutcome::waited;  // another run put its own base in place meanwhile
        }
        if (waited >= g_wait_ms) {
            return LockOutcome::held_too_long;
        }
        waited += k_poll_ms;  // the name changes hands again and again: the wait still ends
    }
}

bool base_lock_file(const std::string& name, DosFailure* failure) {
    int handle = dos_open(name, k_open_read, failure);
    return handle != -1 && dos_lock(handle, DosLockMode::exclusive, failure) == 0;
}

LockOutcome base_mark(const std::string& base_name, DosFailure* failure) {
    int handle = dos_open(base_name, k_open_read, failure);
    if (handle == -1) {
        return LockOutcome::not_opened;
    }
    std::array<char, k_lock_mark_offset + k_mark.size()> head{};
    int64_t got = dos_read(handle, head.data(), head.size(), failure);
    dos_close(handle);
    if (got < 0) {
        return LockOutcome::not_opened;
    }
    bool marked = got == static_cast<int64_t>(head.size()) &&
                  std::string_view(head.data() + k_lock_mark_offset, k_mark.size()) == k_mark;
    return marked ? LockOutcome::still_marked : LockOutcome::locked;
}

LockOutcome base_lock_wait_unmarked(const std::string& base_name,
                                    const std::function<bool()>& wait_begins, DosFailure* failure) {
    for (int64_t waited = 0;; waited += k_poll_ms) {
        if (LockOutcome mark = base_mark(base_name, failure); mark != LockOutcome::still_marked) {
            return mark;
        }
        if (waited == 0 && wait_begins != nullptr && !wait_begins()) {
            return LockOutcome::not_shown;
        }
        if (runtime_signal_pending() != 0) {
            return LockOutcome::interrupted;
        }
        if (waited >= g_wait_ms) {
            return LockOutcome::still_marked;
        }
        poll_pause(k_poll_ms);
    }
}
