// A small log-log line plot written as a PNG with no library: a raster, a 5×7
// bitmap font for the labels, and the file written with uncompressed deflate
// blocks (valid PNG, just not small).
#pragma once

#include <string>
#include <vector>

namespace kelvara::bench {

struct PlotSeries {
    std::string name;
    std::vector<double> x, y;  // positive values; the line joins them in order
    bool dashed = false;
};

struct Plot {
    std::string title, xLabel, yLabel;
    std::vector<PlotSeries> series;
};

// Returns false when the file cannot be written.
bool writeLogLogPng(const Plot& plot, const std::string& path);

}  // namespace kelvara::bench
