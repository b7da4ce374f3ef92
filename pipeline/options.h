// The options of a fit, in one table: each one's name in the toolbox and in
// Python, its kind, its default in each host's words and what it does. The
// hosts' checks take the kinds' rules and messages from here, and their help
// (kelvara_fit's table, MetricLearner's docstring) is tested against it, so
// that the two can no longer disagree.
#pragma once

#include <cstddef>

#include "pipeline/host_names.h"
#include "pipeline/status.h"

namespace kelvara::pipeline {

enum class Option {
    gamma,
    thresh,
    maxIters,
    display,
    standardize,
    kernel,
    sigma,
    degree,
    offset,
    rank,
    tol,
    count,
    seed,
    pairDraw,
    percentiles,
    bounds,
    pairs,
    threads,
};

// What a value must be. The numeric kinds are checked by checkOptionNumber;
// the others by the host, which knows its own types.
enum class OptionKind {
    positive,     // finite and positive
    nonnegative,  // finite, 0 or more
    number,       // finite
    notNaN,       // any number but NaN
    whole,        // a positive whole number, finite
    limit,        // a whole number, 0 or more, or Inf
    count,        // a constraint count: positive, whole, its table within 2 GiB
    threads,      // a whole number of threads, 0 or more (0: every core)
    logical,      // true or false (1 or 0)
    choice,       // one of a few names (Display, Kernel), or a function for Kernel
    pair,         // two numbers (Percentiles, Bounds)
    table,        // a matrix of rows (Pairs)
};

struct OptionEntry {
    Option option;
    const char* toolboxName;
    const char* pythonName;
    OptionKind kind;
    bool fromData;  // 'auto' or empty ([] / None) leaves it to the data
    const char* toolboxDefault;
    const char* pythonDefault;
    const char* summary;
};

// Every option, in the order help lists them.
const OptionEntry* optionTable(std::size_t* count);
const OptionEntry& optionEntry(Option option);
const char* optionName(Option option, Host host);

// A numeric option's value by its kind's rule: done, or refused as
// kelvara:badOption "<name> must be <what>, not <value>." in the host's
// names (a count past the cap: kelvara:tooLarge).
Status checkOptionNumber(Option option, const HostTerms& terms, double value);

}  // namespace kelvara::pipeline
