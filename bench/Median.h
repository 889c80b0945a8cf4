#pragma once

#include <algorithm>
#include <vector>

// The figure the benchmarks quote: the middle of the rounds, which one slow round on a shared machine leaves alone.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
