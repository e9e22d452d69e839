// Questions about files, answered from the directory: does an ordinary file of this name exist,
// how large is it, which name does it have on disk when the letter case differs.
// Convention: every routine returns its answer (false, 0 or nullopt for no file) and has no side
// effect: no call block, no current file name, no message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// True when an ordinary file of this name exists (a link to one counts).
bool file_exists(std::string_view name);
// The size in bytes of the ordinary file, 0 when there is none.
int64_t file_size(std::string_view name);
// The name, in the directory, of the ordinary file that matches name ignoring letter case: the
// exact name when it exists, else the first match in byte order; nullopt when none matches.
std::optional<std::string> find_in_directory_any_case(const std::string& directory,
                                                      std::string_view name);
// The path of the ordinary file the path names: the path itself when it exists as typed, else
// the path matched on disk ignoring letter case, component by component.
std::optional<std::string> resolve_path_any_case(std::string_view path);
// The path of the entry in the directory ("/" gives "/NAME", any other "DIRECTORY/NAME").
std::string file_path_in(std::string_view directory, std::string_view name);
// True when the open file is the file that stands under the name now.
bool file_is_open_as(int handle, std::string_view name);
// True when the two names stand for one and the same file (links are not followed).
bool file_same(std::string_view name, std::string_view other_name);
// True when anything at all (a file, a directory, a link, even one that points nowhere) stands
// under the name; directory tells which.
bool file_name_taken(std::string_view name, bool* directory = nullptr);
