// Reads tests/support/refusals.txt: the refused calls, one case a line, as the
// changes to make to a valid call and the identifier and text to expect.
#pragma once

#include <cstddef>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::testing {

struct RefusalCase {
    std::string id;
    std::string name;
    std::vector<std::vector<std::string>> changes;  // each one's words, the verb first
    std::string text;                               // with {n}, {r}, ... still in it
};

inline std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

inline std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(trimmed(part));
    return parts;
}

inline std::vector<RefusalCase> readRefusals(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::vector<RefusalCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
        const std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 4) throw std::runtime_error("not four fields: " + line);
        RefusalCase c{fields[0], fields[1], {}, fields[3]};
        for (const std::string& change : split(fields[2], ';')) {
            std::vector<std::string> words;
            std::stringstream in(change);
            for (std::string w; in >> w;) words.push_back(w);
            if (!words.empty()) c.changes.push_back(words);
        }
        cases.push_back(c);
    }
    return cases;
}

// The text with its placeholders replaced.
inline std::string expandText(std::string text, long long n, long long r, long long c) {
    const std::pair<const char*, long long> marks[] = {
        {"{n}", n}, {"{n-1}", n - 1}, {"{n+1}", n + 1}, {"{r}", r}, {"{c+1}", c + 1}};
    for (const auto& [mark, value] : marks)
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, std::string(mark).size(), std::to_string(value));
    return text;
}

// The valid call the cases change: six points with three coordinates, G with
// distinct rows; four sound constraints, each violated at the start, so that
// every run changes B.
struct Problem {
    std::size_t n = 6, r = 3;
    std::vector<double> G = {0.5,   -1.25, 2.0,  0.75, -0.5,  1.5,     // column 1
                             1.0,   0.25,  -1.5, 2.25, 0.125, -0.75,   // column 2
                             -0.25, 1.75,  0.5,  -1.0, 1.25,  0.375};  // column 3
    std::vector<double> table = {1,   3,  5, 2,                        // first point
                                 2,   4,  6, 6,                        // second point
                                 1,   -1, 1, -1,                       // direction
                                 0.5, 40, 1, 30};                      // bound
    std::size_t c() const { return table.size() / 4; }
    double thresh = 1e-3, gamma = 1.0, maxIters = 1000;
};

// A value a case writes as a word: NaN, Inf, -Inf, n, n+1 (n the points) or a number.
inline double caseNumber(const std::string& word, double n) {
    const double inf = std::numeric_limits<double>::infinity();
    if (word == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (word == "Inf") return inf;
    if (word == "-Inf") return -inf;
    if (word == "n") return n;
    if (word == "n+1") return n + 1;
    return std::stod(word);
}

}  // namespace kelvara::testing
