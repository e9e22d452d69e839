// K, the least number of messages a pack keeps: the age rule D never brings the messages a pack
// keeps below it. When S, P and D together would leave fewer, the messages that D alone drops
// are kept back, the last ones of the base first, until the count is reached or none is left.
// Convention: a pure routine; it returns its value.
#pragma once

#include <cstdint>

// How many of the aged messages (those D drops and S and P do not) are kept back, for a base in
// which survivors messages pass S, P and D, and a least count of keep_count (negative as 0).
uint64_t keep_least_kept_back(uint64_t survivors, uint64_t aged, int64_t keep_count);
