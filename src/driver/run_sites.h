// The sites within the driver (segment 1) that a run-time error report can name, beside the
// ones the console layer defines for every subsystem.
#pragma once

#include "console/runtime_error.h"

// The old base or its index could not be given its backup name (the link or the rename that
// follows it was refused).
constexpr RuntimeLocation k_site_rename_base{1, 3};
constexpr RuntimeLocation k_site_rename_index{1, 4};
// The new base could not take the base's name at the commit point.
constexpr RuntimeLocation k_site_commit_rename{1, 5};
