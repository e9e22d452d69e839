// What is refused before anything is touched: a name that is a base's index or backup rather
// than the base.
// Convention: the routines return "" when nothing stands in the way, else the one line to show;
// they only read.
#pragma once

#include <string>

// The line for a base named with the extension of an index or a backup (.NDX, .BAK, .BDX, any
// letter case), as display shows it, or "".
std::string base_refusal_extension(const std::string& display);
