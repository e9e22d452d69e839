/*
 * Hands out zero-filled blocks from calloc and takes them back with free; a failed allocation ends
 * the process.
 */
#include "fileio/dos_memory.h"

#include <cerrno>
#include <cstdlib>

#include "console/runtime_error.h"
#include "fileio/dos_file.h"

void dos_getmem(uint8_t*& block, size_t bytes) {
    void* memory = nullptr;
    if (dos_fault_for(DosOperation::allocate).system_error == 0) {
        // calloc may return null for a size of 0, which would read as a failed allocation below.
        memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    }
    if (memory == nullptr) {
        DosFailure failure = dos_failure_of(DosOperation::allocate, ENOMEM, {});
        failure.bytes = bytes;
        dos_hand_failure(failure);
        runtime_exit(k_exit_no_memory);
    }
    block = static_cast<uint8_t*>(memory);
}

void dos_freemem(uint8_t*& block) {
    if (block == nullptr) {
        return;
    }
    std::free(block);
    block = nullptr;
}
