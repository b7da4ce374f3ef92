/*
 * Supplies the Python wording for messages and turns numbers into text for them. pythonTerms
 * overwrites the toolbox wording that a new HostTerms starts with; numberText deals with NaN and
 * the infinities itself and leaves finite values to generalText.
 */
#include "pipeline/host_names.h"

#include <charconv>
#include <cmath>

namespace kelvara::pipeline {

HostTerms pythonTerms() {
    HostTerms terms;
    terms.host = Host::python;
    terms.indexBase = 0;
    terms.count = "count";
    terms.seed = "random_state";
    terms.percentiles = "percentiles";
    terms.bounds = "bounds";
    terms.boundsForm = "(l, u)";
    terms.pairs = "pairs";
    terms.pairsForm = "a (c, 3) array [i, j, direction] or (c, 4) [i, j, direction, bound]";
    terms.standardize = "standardize=True";
    terms.infinity = "inf";
    terms.notANumber = "nan";
    return terms;
}

std::string generalText(double value, int precision) {
    char text[64];
    // to_chars writes no terminating null, so the returned end gives the length; it also ignores
    // the locale's decimal point.
    char* end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision).ptr;
    return std::string(text, static_cast<std::size_t>(end - text));
}

std::string numberText(double value, const HostTerms& terms) {
    if (std::isnan(value)) return terms.notANumber;
    if (std::isinf(value)) return std::string(value < 0 ? "-" : "") + terms.infinity;
    return generalText(value, 6);
}

}  // namespace kelvara::pipeline
