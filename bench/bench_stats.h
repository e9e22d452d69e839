// The benchmark's statistics over the timed rounds: medians, and how far two medians may stand
// apart by the rounds' own spread alone, from resampling.
// Convention: pure routines on the values given; each returns its value. The values must not be
// empty.
#pragma once

#include <vector>

struct Interval {
    double low = 0;
    double high = 0;
};

// The median: the middle value, or the mean of the two middle ones.
double stats_median(std::vector<double> values);
// The 2.5 and 97.5 percentiles of the median of larger minus the median of smaller, over 4000
// resamplings (with replacement) of each, from a fixed seed: the same values give the same
// interval on every run.
Interval stats_median_difference_interval(const std::vector<double>& larger,
                                          const std::vector<double>& smaller);
