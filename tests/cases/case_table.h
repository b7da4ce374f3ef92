// The table of fit cases (fit_cases.txt) and the data sets it names, read as
// kelvara_data reads them, for the runners of the cases written in C++ (the
// pipeline's own, case_bits.cpp, and the stand-in host's, which runs them
// through the kelvara_core module); header-only, so that both builds of the
// stand-in (Linux, Windows) take it as it is.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara::cases {

struct Case {
    std::string name, set, rows;
    std::map<std::string, std::string> options;
};

inline std::vector<Case> readCases(const std::string& path) {
    std::ifstream in(path);
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Case c;
        fields >> c.name >> c.set >> c.rows;
        for (std::string option; fields >> option;) {
            const std::size_t equals = option.find('=');
            c.options[option.substr(0, equals)] = option.substr(equals + 1);
        }
        cases.push_back(c);
    }
    return cases;
}

// A shipped set as kelvara_data reads it: a header line but for digits, the
// class in the last column.
struct Data {
    std::int64_t n = 0, d = 0;
    std::vector<double> X, y;  // X column-major
};

// The rows of a CSV file of numbers, from line `skip` on.
inline std::vector<std::vector<double>> readCsv(const std::string& path, int skip) {
    std::ifstream in(path);
    std::string line;
    for (int k = 0; k < skip; ++k) std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> values;
        std::istringstream fields(line);
        for (std::string value; std::getline(fields, value, ',');)
            values.push_back(std::strtod(value.c_str(), nullptr));
        if (!values.empty()) rows.push_back(values);
    }
    return rows;
}

inline Data readSet(const std::string& folder, const std::string& set) {
    const std::string file = set == "wine" ? "wine_data.csv" : set + ".csv";
    const std::vector<std::vector<double>> rows =
        readCsv(folder + "/" + file, set == "digits" ? 0 : 1);
    Data data;
    data.n = static_cast<std::int64_t>(rows.size());
    data.d = data.n ? static_cast<std::int64_t>(rows[0].size()) - 1 : 0;
    data.X.resize(static_cast<std::size_t>(data.n * data.d));
    for (std::int64_t i = 0; i < data.n; ++i) {
        for (std::int64_t j = 0; j < data.d; ++j) data.X[i + j * data.n] = rows[i][j];
        data.y.push_back(rows[i][data.d]);
    }
    return data;
}

// The rows a case takes: all, the odd ones (1st, 3rd, ...), or all twice.
inline Data takeRows(const Data& data, const std::string& rows) {
    std::vector<std::int64_t> take;
    for (std::int64_t i = 0; i < data.n; ++i)
        if (rows != "odd" || i % 2 == 0) take.push_back(i);
    if (rows == "twice")
        for (std::int64_t i = 0; i < data.n; ++i) take.push_back(i);
    Data out;
    out.n = static_cast<std::int64_t>(take.size());
    out.d = data.d;
    out.X.resize(static_cast<std::size_t>(out.n * out.d));
    for (std::int64_t i = 0; i < out.n; ++i) {
        for (std::int64_t j = 0; j < out.d; ++j)
            out.X[i + j * out.n] = data.X[take[i] + j * data.n];
        out.y.push_back(data.y[take[i]]);
    }
    return out;
}

inline std::vector<double> readPairs(const std::string& path) {
    const std::vector<std::vector<double>> rows = readCsv(path, 0);
    const std::size_t c = rows.size(), w = c ? rows[0].size() : 0;
    std::vector<double> pairs(c * w);
    for (std::size_t i = 0; i < c; ++i)
        for (std::size_t j = 0; j < w; ++j) pairs[i + j * c] = rows[i][j];
    return pairs;
}

inline void write(const std::string& path, const std::vector<double>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
}

// The folder of a path to a file, '/' or '\\' its separator.
inline std::string folderOf(const std::string& path) {
    return path.substr(0, path.find_last_of("/\\"));
}

}  // namespace kelvara::cases
