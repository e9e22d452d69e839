// The file layer's current file name as its error lines show it (dos_shown_name): a failed call on
// a handle the layer never opened is recorded under that name. The call shows its DOS error line
// (capture the console first) and replaces the last failure.
#pragma once

#include <string>

#include "fileio/dos_file.h"

inline std::string current_file_name() {
    constexpr int k_never_opened = 1 << 20;
    dos_seek(k_never_opened, 0, k_seek_from_start);
    return dos_last_failure().name;
}
