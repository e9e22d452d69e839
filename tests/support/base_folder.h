// A base's folder for the tests that take a run's ending in the test process itself: a base and
// its index in a temporary folder with their names settled as a run settles them, the bytes of
// every entry of the folder, and the screen and standard error captured for one case.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base_writer.h"
#include "console/console.h"
#include "damaged_bases.h"
#include "driver/run_end.h"
#include "fileio/file_query.h"
#include "safety/base_names.h"
#include "safety/folder_state.h"
#include "temp_dir.h"

// What stands under the name, or nullopt for nothing (a look that gets no answer is a fault of
// the test's machine, and fails it).
inline std::optional<FileIdentity> identity_of(const std::string& name) {
    FileIdentity identity;
    FileLook look = file_look(name, identity);
    if (look == FileLook::failed) {
        throw std::runtime_error("no answer for " + name);
    }
    return look == FileLook::found ? std::optional(identity) : std::nullopt;
}

// The text of a file from its start, read through its descriptor.
inline std::string text_of_fd(int fd) {
    std::string data;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(fd, chunk, sizeof chunk, offset);
        if (got <= 0) {
            break;
        }
        data.append(chunk, static_cast<size_t>(got));
        offset += got;
    }
    return data;
}

// Points standard error at a temporary file for the life of the object; text() is everything
// written to it since.
class StandardErrorCapture {
  public:
    StandardErrorCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        if (file_ == nullptr || saved_ < 0) {
            throw std::runtime_error("standard error could not be captured");
        }
        std::fflush(stderr);
        ::dup2(fileno(file_), STDERR_FILENO);
    }
    ~StandardErrorCapture() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::fclose(file_);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string text() const { return text_of_fd(fileno(file_)); }

  private:
    std::FILE* file_;
    int saved_;
};

// The screen and standard error of one case. The console is pointed at a temporary file (or, with
// lost_screen, at /dev/full, which takes no byte); at the end a line the case left open is
// ended, the pending error cleared and the console pointed back at standard output, so that the
// next case starts at a line start with a screen that takes its writes.
class EndCapture {
  public:
    explicit EndCapture(bool lost_screen = false)
        : screen_(std::tmpfile()), full_(lost_screen ? ::open("/dev/full", O_WRONLY) : -1) {
        if (screen_ == nullptr || (lost_screen && full_ < 0)) {
            throw std::runtime_error("the screen could not be captured");
        }
        console_clear_pending_error();
        console_set_output_fd(lost_screen ? full_ : fileno(screen_));
    }
    ~EndCapture() {
        console_clear_pending_error();
        console_set_output_fd(fileno(screen_));
        if (!console_at_line_start()) {
            console_new_lines(1);
        }
        console_set_output_fd(STDOUT_FILENO);
        console_clear_pending_error();
        if (full_ >= 0) {
            ::close(full_);
        }
        std::fclose(screen_);
    }
    EndCapture(const EndCapture&) = delete;
    EndCapture& operator=(const EndCapture&) = delete;

    std::string screen() const { return text_of_fd(fileno(screen_)); }
    std::string error() const { return error_.text(); }

  private:
    std::FILE* screen_;
    int full_;
    StandardErrorCapture error_;
};

// The path as the lines of a run on the screen show it: upper-cased.
inline std::string shown_on_screen(std::string path) {
    for (char& c : path) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return path;
}

// What stands under each name of a folder: a file's bytes; a folder as "(folder)", anything else
// as "(other)".
using FolderBytes = std::map<std::string, std::string>;
inline FolderBytes folder_bytes(const std::string& directory) {
    FolderBytes entries;
    for (const std::string& name : list_files(directory)) {
        struct stat info = {};
        std::string path = directory + "/" + name;
        if (::lstat(path.c_str(), &info) != 0) {
            entries[name] = "(gone)";
        } else if (S_ISREG(info.st_mode)) {
            Bytes bytes = read_file(path);
            entries[name] = std::string(bytes.begin(), bytes.end());
        } else {
            entries[name] = S_ISDIR(info.st_mode) ? "(folder)" : "(other)";
        }
    }
    return entries;
}

// A folder that holds the base MSGS (the sound base unless told otherwise) and its index MSGS.NDX,
// with the run's base settled by the names a run finds: base.shown is the path upper-cased,
// every other name of the base in the same folder and letter case.
struct BaseFolder {
    ScopedTempDir dir;
    RunBase base;

    explicit BaseFolder(const Bytes& base_bytes = sound_base(),
                        const Bytes& index = sound_index()) {
        write_file(dir.file("MSGS"), base_bytes);
        write_file(dir.file("MSGS.NDX"), index);
        if (!base_names_find(dir.file("MSGS"), base.files, base.shown, ShownCase::upper)) {
            throw std::runtime_error("the base's names were not found");
        }
    }
    const BaseFiles& files() const { return base.files; }
    // The name of the run's kind of file in this folder.
    std::string name(RunName run_name) const { return folder_run_name(base.files, run_name); }
    FolderBytes entries() const { return folder_bytes(dir.path); }
};
