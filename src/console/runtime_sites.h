// Every place a run-time error report can name, in one table of constants: the segment word is
// the subsystem (1 driver, 2 pack, 3 file layer, 4 console), the offset word the site within it.
#pragma once

#include <cstdint>

// Where a run-time error arose. Never both words 0 for a real error.
struct RuntimeLocation {
    uint16_t segment = 0;
    uint16_t offset = 0;
};

// An error no routine expected.
constexpr RuntimeLocation k_site_unexpected_exception{1, 1};
// The new base could not take the base's name at the commit point (1:2 to 1:4 are not used, so
// that a site keeps its number across versions).
constexpr RuntimeLocation k_site_commit_rename{1, 5};
// The screen could not be written.
constexpr RuntimeLocation k_site_console_write{4, 1};
