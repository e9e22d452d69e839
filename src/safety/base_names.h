// The names of a base's files. The base is found on disk as typed, else ignoring letter case;
// its companions (index, backups) are the existing files that match ignoring case, else new
// names in the letter case of the base's own name. The run's own temporary files take the name
// they stand for with an ending that no base, index or backup has.
// Convention: the routines return their value and write nothing to the disk. base_names_find
// and base_names_newer_index read the folder (to match names ignoring letter case), and
// base_names_find gives the file layer the shown name of each file; the others only compute
// names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_records.h"

// The end of every temporary name: a name that no base or backup can have.
constexpr std::string_view k_temporary_suffix = ".ka-vex-tmp";

// How lines show a name the user typed: upper-cased on the screen; as typed in quiet mode, whose
// lines go to a log that is read beside the files, where upper and lower case name different
// files. The run says which.
enum class ShownCase { upper, as_typed };
// The name lines show for a path the user typed.
std::string base_names_shown(std::string_view path, ShownCase shown_case);
// The name lines show for one of the base's files: shown (the base as shown) and the file's
// extension as file_name has it on disk, or will have it once the run makes it.
std::string base_names_shown_file(const std::string& shown, const std::string& file_name,
                                  ShownCase shown_case);
// Settles every name of files for the base typed on the command line, and shown, the name every
// line shows for the base (base_names_shown of the path typed). Each file gets its shown name for
// the error lines (dos_shown_name): base_names_shown_file of it, and for an index that is not
// there, shown and ".NDX". A base (or index) behind a symbolic link stands for the file the link
// leads to: the names are those beside that file, each shown as the name beside the path typed.
// False when no ordinary file answers to the typed path.
bool base_names_find(const std::string& typed_path, BaseFiles& files, std::string& shown,
                     ShownCase shown_case);
// Gives files the run's names (the new files, the second names, the commit record, the note),
// each made once here from the board's four names.
void base_names_of_run(BaseFiles& files);
// The name on disk of a newer board's index (the base's name with ".IDX", any letter case)
// beside the base, or nullopt when there is none.
std::optional<std::string> base_names_newer_index(const BaseFiles& files);
// The name a file has while it is written, or the second name it gets, before it takes the name.
std::string base_temporary_name(const std::string& name);
// A free name for a file of a run's name that holds content found under no other name: the name
// without its temporary ending, then ".ka-vex-kept" (and a number while that is taken).
std::string base_set_aside_name(const std::string& temporary_name);
// The names the base's backup and index backup are set aside under, together: ".ka-vex-kept"
// after each, and one number after both while either is taken.
std::array<std::string, 2> base_set_aside_pair_names(const BaseFiles& files);
// The index backup set aside with the base's backup under the path (NAME.bak.ka-vex-kept, with
// its number when it has one: NAME.bdx.ka-vex-kept likewise); nullopt for a path of no such name.
std::optional<std::string> base_set_aside_index(const std::string& path);
// A name in the base's folder, other than the backup's and the run's own, that holds the file
// of the inode (the old base's other hard link); nullopt when the folder shows none.
std::optional<std::string> base_other_name(const BaseFiles& files, uint64_t inode);
// The files set aside beside the base (every name of its folder that begins with the base's own
// file name and holds ".ka-vex-kept"), in byte order.
std::vector<std::string> base_set_aside_files(const BaseFiles& files);
