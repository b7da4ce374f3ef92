// The words a refusal uses for the caller's options and numbers, in the host
// the caller works in: the toolbox's ('Standardize', true, rows from 1) or
// Python's (standardize=True, rows from 0).
#pragma once

#include <string>

namespace kelvara::pipeline {

enum class Host { toolbox, python };

// The toolbox's or Python's form of the same text.
inline const char* hostText(Host host, const char* toolbox, const char* python) {
    return host == Host::toolbox ? toolbox : python;
}

// How a host names what the messages mention. The default is the toolbox's
// wording; pythonTerms() is the Python package's.
struct HostTerms {
    Host host = Host::toolbox;
    int indexBase = 1;  // the number of a host's first point, pair and row
    const char* count = "Count";
    const char* seed = "Seed";
    const char* percentiles = "Percentiles";
    const char* bounds = "Bounds";
    const char* boundsForm = "[l u]";
    const char* pairs = "Pairs";
    const char* pairsForm = "a c-by-3 matrix [i j direction] or c-by-4 [i j direction bound]";
    const char* standardize = "'Standardize', true";
    const char* infinity = "Inf";  // a non-finite number, as the host writes it
    const char* notANumber = "NaN";
};

HostTerms pythonTerms();

// A number with `precision` significant digits, as printf's %.Ng writes it.
std::string generalText(double value, int precision);

// A number as the messages write it: %g, the non-finite ones in the host's
// spelling.
std::string numberText(double value, const HostTerms& terms);

}  // namespace kelvara::pipeline
