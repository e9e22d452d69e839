// The immutable and append-only flags of a file or folder, for tests that need a folder where
// the system refuses to change anything. Setting them needs a file system that has them and
// the right to (root); a test skips where it cannot set them.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>

// Sets or clears the flags on the path; false when the system does not let it.
inline bool change_file_flags(const std::string& path, int flags, bool set) {
    int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        return false;
    }
    int current = 0;
    bool done = ::ioctl(handle, FS_IOC_GETFLAGS, &current) == 0;
    if (done) {
        current = set ? (current | flags) : (current & ~flags);
        done = ::ioctl(handle, FS_IOC_SETFLAGS, &current) == 0;
    }
    ::close(handle);
    return done;
}

// Puts the flags on the path for the life of the object (set() tells whether that worked),
// so that a test's folder can still be removed however the test ends.
class FileFlagsHeld {
  public:
    FileFlagsHeld(std::string path, int flags)
        : path_(std::move(path)), flags_(flags), set_(change_file_flags(path_, flags_, true)) {}
    ~FileFlagsHeld() {
        if (set_) {
            change_file_flags(path_, flags_, false);
        }
    }
    FileFlagsHeld(const FileFlagsHeld&) = delete;
    FileFlagsHeld& operator=(const FileFlagsHeld&) = delete;
    bool set() const { return set_; }

  private:
    std::string path_;
    int flags_;
    bool set_;
};
