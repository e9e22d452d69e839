/*
 * Zero-filled allocation that ends the run when memory is short; the fault hook is asked first, so
 * a test can force that path.
 */
#include "fileio/dos_memory.h"

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/runtime_error.h"
#include "fileio/dos_file.h"

void dos_report_no_memory(size_t bytes) {
    console_write_alert("dos_getmem: can't allocate " + std::to_string(bytes) + " bytes.");
}

void dos_getmem(uint8_t*& block, size_t bytes) {
    void* memory = nullptr;
    if (dos_fault_for(DosOperation::allocate).system_error == 0) {
        // A size of 0 is raised to 1 because calloc may answer null for 0, which would pass for
        // exhausted memory.
        memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    }
    if (memory == nullptr) {
        dos_report_no_memory(bytes);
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
