// A small memory file system mounted on a fresh folder for the life of the object, for the tests
// of a disk that is too full. Needs the right to mount: error says why when it is not mounted.
#pragma once

#include <cstdint>
#include <string>

#include "temp_dir.h"

struct SmallDisk {
    ScopedTempDir dir;
    bool mounted = false;
    std::string error;  // why it is not mounted

    // size_option as mount takes it ("size=16m").
    explicit SmallDisk(const char* size_option = "size=16m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Gives the mounted file system a new size in bytes; false when it cannot.
    bool resize(int64_t bytes) const;
};
