/*
 * Fills a shortfall of survivors from the aged messages, as far as they reach.
 */
#include "pack/keep_least.h"

#include <algorithm>

uint64_t keep_least_kept_back(uint64_t survivors, uint64_t aged, int64_t keep_count) {
    auto least = static_cast<uint64_t>(std::max<int64_t>(keep_count, 0));
    // Without this test the unsigned subtraction below could wrap.
    if (survivors >= least) {
        return 0;
    }
    return std::min(least - survivors, aged);
}
