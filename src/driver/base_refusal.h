// What a pack, and the dry run, refuse before they touch anything: a name that is a base's index
// or backup rather than the base, a base and index whose links lead into two folders, and a file
// that holds blocks after its header but not one message header.
// Convention: the routines return "" when nothing stands in the way, else the one line to show;
// they only read.
#pragma once

#include <string>

#include "pack/pack_records.h"

// The line for a base named with the extension of an index or a backup (.NDX, .BAK, .BDX, any
// letter case), as shown shows it, or "".
std::string base_refusal_extension(const std::string& shown);
// The first line of refusal for the base found under files (shown as every message shows
// it): the extension; with the index, a base and index in two folders (after their links); a
// file of whole blocks after its header, none of them with the header mark.
std::string base_refusal(const PackOptions& options, const BaseFiles& files,
                         const std::string& shown);
