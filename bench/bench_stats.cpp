/*
 * Takes medians by sorting, and bootstraps the difference of two medians by redrawing both sets
 * and passing each redraw through the same median routine.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <utility>

double stats_median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // With four values middle is 2, so indexes 1 and 2 are averaged; with none, middle - 1 would
    // wrap around.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Interval stats_median_difference_interval(const std::vector<double>& larger,
                                          const std::vector<double>& smaller) {
    std::mt19937 random(20261222);
    auto resampled_median = [&random](const std::vector<double>& values) {
        std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
        std::vector<double> sample(values.size());
        for (double& value : sample) {
            value = values[pick(random)];
        }
        return stats_median(std::move(sample));
    };
    constexpr int k_resamplings = 4000;
    std::vector<double> differences;
    differences.reserve(k_resamplings);
    for (int i = 0; i < k_resamplings; ++i) {
        differences.push_back(resampled_median(larger) - resampled_median(smaller));
    }
    std::sort(differences.begin(), differences.end());
    // The indexes are 100 and 3899, which leaves 100 of the 4000 sorted differences outside at
    // each end.
    return {differences[k_resamplings * 25 / 1000], differences[k_resamplings * 975 / 1000 - 1]};
}
