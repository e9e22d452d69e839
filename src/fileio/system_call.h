// The one way the file layer makes a system call: a call that a signal interrupted before it did
// anything (it failed with EINTR) is made again, since an interruption says nothing about the
// file. Every call of the layer but close goes through it.
// Convention: returns what the last call returned, errno as that call left it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Calls call() until it does not fail with EINTR: -1 is the failure of a call that returns a
// number, a null pointer that of one that returns a pointer (opendir, readdir, realpath).
// close must never be made through it: an interrupted close has released the handle already,
// and a second one could release a handle that an open has been given since.
template <typename Call>
auto system_call_retried(Call call) {
    for (;;) {
        errno = 0;  // readdir's end of listing leaves errno alone: it must not read as EINTR
        auto result = call();
        bool failed = false;
        if constexpr (std::is_pointer_v<decltype(result)>) {
            failed = result == nullptr;
        } else {
            failed = result == -1;
        }
        if (!failed || errno != EINTR) {
            return result;
        }
    }
}

// Reads until count bytes came or the file ended, going on after partial reads. Returns the
// bytes read, or -1 with errno telling why.
inline int64_t system_read_fully(int handle, void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < count) {
        ssize_t got =
            system_call_retried([&] { return ::read(handle, bytes + total, count - total); });
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(total);
}
