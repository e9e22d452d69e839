// The sites within the driver (segment 1) that a run-time error report can name, beside the
// ones the console layer defines for every subsystem.
#pragma once

#include "console/runtime_error.h"

// The new base could not take the base's name at the commit point (sites 1:3 and 1:4, the
// backup names an earlier version gave before its commit, are no longer used).
constexpr RuntimeLocation k_site_commit_rename{1, 5};
