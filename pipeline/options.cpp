/*
 * Keeps the options of a fit in one constant table and checks numeric values against it. A check
 * looks the option up by its enumerator, takes the host's name for it and its kind, tests the
 * value by that kind's rule and, where it fails, words the refusal from the same kind. Counts
 * leave this path early for checkCount. Nothing here changes after start-up, so calls may come in
 * any order.
 */
#include "pipeline/options.h"

#include <cmath>

#include "pipeline/constraints.h"

namespace kelvara::pipeline {

namespace {

// Rows are found by their enumerator, so their order matters only to listings and to optionEntry's
// fallback, the first row. The kind picks the numeric check; the defaults are text as each host
// writes it, and the checks below do not read them.
constexpr OptionEntry kOptions[] = {
    {Option::gamma, "Gamma", "gamma", OptionKind::positive, true, "'auto'", "'auto'",
     "slack trade-off of the projections: the larger, the closer the learnt distances come to "
     "the bounds"},
    {Option::thresh, "Thresh", "tol", OptionKind::notNaN, false, "1e-2", "1e-2",
     "convergence threshold of the projections"},
    {Option::maxIters, "MaxIters", "max_iter", OptionKind::limit, true, "[]", "None",
     "iteration limit, in projections"},
    {Option::display, "Display", "verbose", OptionKind::choice, false, "'off'", "0",
     "what a fit prints"},
    {Option::standardize, "Standardize", "standardize", OptionKind::logical, true, "'auto'",
     "'auto'", "centre and scale every feature before the kernel"},
    {Option::kernel, "Kernel", "kernel", OptionKind::choice, false, "'linear'", "'linear'",
     "the starting kernel: linear, rbf, poly, or a function of two point sets"},
    {Option::sigma, "Sigma", "sigma", OptionKind::positive, true, "[]", "None",
     "width of the rbf kernel"},
    {Option::degree, "Degree", "degree", OptionKind::positive, false, "2", "2",
     "degree of the poly kernel"},
    {Option::offset, "Offset", "offset", OptionKind::number, false, "1", "1",
     "offset of the poly kernel"},
    {Option::rank, "Rank", "n_components", OptionKind::whole, true, "[]", "None",
     "largest rank of the starting kernel's factor"},
    {Option::tol, "Tol", "factor_tol", OptionKind::nonnegative, true, "[]", "None",
     "the factor stops when no diagonal left exceeds it"},
    {Option::count, "Count", "count", OptionKind::count, true, "[]", "None",
     "how many pairs to draw from the labels"},
    {Option::seed, "Seed", "random_state", OptionKind::number, false, "1", "1",
     "seed of the pair draws"},
    {Option::pairDraw, "PairDraw", "pair_draw", OptionKind::choice, false, "'uniform'", "'uniform'",
     "how pairs are drawn from the labels: uniform, stratified (every class reached) or "
     "neighbours (where k-NN decides)"},
    {Option::percentiles, "Percentiles", "percentiles", OptionKind::pair, false, "[5 95]",
     "(5, 95)", "percentiles of the pairs' starting distances that give the bounds"},
    {Option::bounds, "Bounds", "bounds", OptionKind::pair, false, "[]", "None",
     "the bounds themselves, similar and dissimilar"},
    {Option::pairs, "Pairs", "pairs", OptionKind::table, false, "[]", "None",
     "your own constraints instead of drawn ones"},
    {Option::threads, "Threads", "n_jobs", OptionKind::threads, false, "0", "None",
     "threads of the data-parallel stages (the toolbox: every core by default; Python: one, "
     "-1 for every core, as scikit-learn counts)"},
};

// Completes the sentence "<name> must be …" after meetsKind has failed, so a rule changed in one
// switch has to change in the other. Only the limit's text differs by host, in how infinity is
// spelt.
const char* kindText(OptionKind kind, Host host) {
    switch (kind) {
        case OptionKind::positive:
            return "a finite positive number";
        case OptionKind::nonnegative:
            return "a finite number, 0 or more";
        case OptionKind::number:
            return "a finite number";
        case OptionKind::notNaN:
            return "a number, not NaN";
        case OptionKind::whole:
            return "a positive whole number";
        case OptionKind::limit:
            return hostText(host, "a whole number, 0 or more (Inf for no limit)",
                            "a whole number, 0 or more (inf for no limit)");
        case OptionKind::threads:
            return "a whole number of threads, 0 or more";
        default:
            return "a number";
    }
}

// floor leaves an infinity unchanged, so without the finite test Inf would equal its own floor and
// pass as whole.
bool isWhole(double value) {
    return std::isfinite(value) && value == std::floor(value);
}

// NaN fails every ordered comparison, so the kinds with a lower bound refuse it without a test of
// their own.
bool meetsKind(OptionKind kind, double value) {
    switch (kind) {
        case OptionKind::positive:
            return value > 0 && std::isfinite(value);
        case OptionKind::nonnegative:
            return value >= 0 && std::isfinite(value);
        case OptionKind::number:
            return std::isfinite(value);
        case OptionKind::notNaN:
            return !std::isnan(value);
        case OptionKind::whole:
            return value >= 1 && isWhole(value);
        case OptionKind::limit:
            // The lower bound comes first, so only positive infinity reaches isinf as a pass: 0
            // and Inf are accepted, 2.5 and -Inf are not.
            return value >= 0 && (std::isinf(value) || isWhole(value));
        case OptionKind::threads:
            return value >= 0 && isWhole(value);
        default:
            return !std::isnan(value);
    }
}

}  // namespace

const OptionEntry* optionTable(std::size_t* count) {
    *count = sizeof kOptions / sizeof kOptions[0];
    return kOptions;
}

const OptionEntry& optionEntry(Option option) {
    for (const OptionEntry& entry : kOptions)
        if (entry.option == option) return entry;
    // An enumerator without a row would get gamma's name and kind, so each new option needs its
    // own row.
    return kOptions[0];
}

const char* optionName(Option option, Host host) {
    const OptionEntry& entry = optionEntry(option);
    return hostText(host, entry.toolboxName, entry.pythonName);
}

// For Rank, of kind whole, 3 passes; 2.5 clears the lower bound of 1 but not isWhole, and is
// refused under the host's name for the option.
Status checkOptionNumber(Option option, const HostTerms& terms, double value) {
    const Host host = terms.host;
    const OptionEntry& entry = optionEntry(option);
    const char* name = optionName(option, host);
    // A count has to leave before meetsKind, whose default case would accept any number but NaN.
    if (entry.kind == OptionKind::count) return checkCount(value, name, terms);
    if (!meetsKind(entry.kind, value))
        return Status::refuse("kelvara:badOption", "%s must be %s, not %s.", name,
                              kindText(entry.kind, host), numberText(value, terms).c_str());
    return Status::done();
}

}  // namespace kelvara::pipeline
