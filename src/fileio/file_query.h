// Questions about files, answered from the folder: does an ordinary file of this name exist,
// how large is it, which name does it have on disk when the letter case differs, where does a
// link lead, which file system holds it, what may be done in a folder.
// Convention: every routine returns its answer (false, 0 or nullopt for no file) and has no side
// effect: no message, nothing kept. file_look and file_identity_of_handle give the failure of a
// look that got no answer, and ask the file layer's fault hook first, as its calls do, so that
// tests can fail a look.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/dos_file.h"

// True when an ordinary file of this name exists (a link to one counts).
bool file_exists(std::string_view name);
// The size in bytes of the ordinary file, 0 when there is none.
int64_t file_size(std::string_view name);
// The name, in the folder, of the ordinary file that matches name ignoring letter case: the
// exact name when it exists, else the first match in byte order; nullopt when none matches.
std::optional<std::string> find_in_folder_any_case(const std::string& folder,
                                                   std::string_view name);
// The path of the ordinary file the path names: the path itself when it exists as typed, else
// the path matched on disk ignoring letter case, component by component.
std::optional<std::string> resolve_path_any_case(std::string_view path);
// The names of the entries of the folder, in byte order ("." and ".." left out; none when it
// cannot be read).
std::vector<std::string> file_folder_names(std::string_view folder);
// The path of the entry in the folder ("/" gives "/NAME", any other "DIRECTORY/NAME").
std::string file_path_in(std::string_view folder, std::string_view name);
// True when the open file is the file that stands under the name now.
bool file_is_open_as(int handle, std::string_view name);
// True when the two names stand for one and the same file (links are not followed).
bool file_same(std::string_view name, std::string_view other_name);
// True when the two files hold the same bytes; false when they differ or either cannot be read
// (silent: a caller that finds them equal may leave both as they stand).
bool file_contents_equal(std::string_view name, std::string_view other_name);
// What tells one file from another and shows that it was written to: its inode number, size,
// modification and change times. Names in one folder share a device, so it is left out (a
// device number may change across a restart; an inode number does not).
struct FileIdentity {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;  // any change to the inode: a write, a new link, a rename
    uint64_t links = 0;      // the number of names the file has
    bool regular = false;    // an ordinary file (not a link, folder, fifo or device)
    bool folder = false;     // a folder
    bool operator==(const FileIdentity&) const = default;
};

// What a look at a name found: a file (its identity filled in), nothing at all, or no answer
// from the system (an I/O error, a refused search), which must never be taken for either.
enum class FileLook { found, none, failed };
// failure, when given, receives why a look got no answer.
FileLook file_look(std::string_view name, FileIdentity& identity, DosFailure* failure = nullptr);
// The identity of the open file; false when the system cannot say (failure, when given, says
// why).
bool file_identity_of_handle(int handle, FileIdentity& identity, DosFailure* failure = nullptr);
// Whether this user may make, rename and delete entries in the folder, and if not, why.
enum class FolderWriting {
    allowed,
    refused,                // its permissions do not let this user write in it
    read_only_file_system,  // it lies on a file system mounted read-only (root too is refused)
};
FolderWriting file_folder_writing(std::string_view folder);
// True when anything at all (a file, a folder, a link, even one that points nowhere) stands
// under the name; folder tells which.
bool file_name_taken(std::string_view name, bool* folder = nullptr);
// True when this user may search the folder: look up the names in it (its x permission).
bool file_folder_searchable(std::string_view folder);
// The full path of the current folder; "" when the system cannot say.
std::string file_current_folder();
// The flag of the file system that keeps an entry from being changed: immutable (no write, no
// rename, no link, no delete, root included) or append-only (writes at the end alone). none
// when the entry carries neither, when its file system has no such flags, or when it cannot be
// opened to ask (a link, which is not followed; no right to read; nothing there).
enum class FileFlag { none, immutable, append_only };
FileFlag file_flag(std::string_view name);
// Where a file lies: the file system that holds it (its device number) and its inode number
// there. Equal places are one file; the numbers hold only while the system runs (a device
// number may change across a restart).
struct FilePlace {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool folder = false;  // a folder (a link, not followed, is none)
    bool operator==(const FilePlace&) const = default;
};
// The place of the file the name leads to (links followed); nullopt when it leads to no file
// or the system cannot say.
std::optional<FilePlace> file_place(std::string_view name);
// The place of the entry under the name itself: a link is not followed, and a file or folder
// mounted over the name has the place of what is mounted; nullopt when nothing stands there or
// the system cannot say.
std::optional<FilePlace> file_entry_place(std::string_view name);
// The file a symbolic link leads to after every link on the way, as a full path without links;
// the name itself, unchanged, when it is no link or its target cannot be found.
std::string file_link_target(std::string_view name);

// The room of the file system that holds the folder: its block size and the blocks this user
// may still fill (every free block for root, which may use those kept back from others).
struct FileSpace {
    int64_t block = 0;
    int64_t blocks_free = 0;
};
// nullopt when the file system cannot be asked (or gives no block size).
std::optional<FileSpace> file_space(std::string_view folder);
// The bytes a deletion of the ordinary file under the name (a link not followed) would give
// back: its allocated blocks when it has no other name, else 0 (also for no file).
int64_t file_bytes_freed_by_deleting(std::string_view name);
// Where the file system that holds the folder is mounted: the highest folder above it on the
// same device (the folder as given when it cannot be resolved).
std::string file_mount_point(std::string_view folder);
// True when the folder has the sticky bit and this user is neither root nor its owner: only
// files of this user may then be renamed or deleted in it.
bool file_folder_sticky_for_user(std::string_view folder);
// True when something stands under the name (a link not followed) that belongs to another user.
bool file_owned_by_another_user(std::string_view name);
// True when a new file made by this user can be given the owner of what stands under the name
// (a link not followed): this user owns it, or is root, who may give a file any owner. True also
// when nothing stands there or the system cannot say (the pack's own calls then meet it).
bool file_owner_keepable(std::string_view name);
// True when an ordinary file stands under the name (a link followed) whose owner has no write
// permission on it; false for no file, or when the system cannot say.
bool file_read_only_to_owner(std::string_view name);
