/*
 * Mounts a tmpfs over a fresh folder when run as root, and records a failed mount in error instead
 * of throwing.
 */
#include "small_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SmallDisk::SmallDisk(const char* size_option) {
    if (::geteuid() != 0) {
        error = "not running as root";
    } else if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, size_option) != 0) {
        error = std::string("mount failed: ") + std::strerror(errno);
    } else {
        mounted = true;
    }
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH unmounts even while files are open, and before dir's own destructor removes the
    // folder.
    if (mounted) {
        ::umount2(dir.path.c_str(), MNT_DETACH);
    }
}

bool SmallDisk::resize(int64_t bytes) const {
    std::string size = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", dir.path.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
}
