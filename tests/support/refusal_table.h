// Reads tests/support/refusals.txt: the refused calls, one case a line, as the
// changes to make to a valid call and the identifier and text to expect.
#pragma once

#include <fstream>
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

}  // namespace kelvara::testing
