/*
 * Checks the rules for numeric options and the table that names each option in two hosts, the
 * toolbox and Python. The first test sends one value at a time through checkOptionNumber under
 * both hosts' terms and compares the identifier and the whole message, so any change of wording
 * shows up here. The second walks optionTable and checks that its rows, the lookup by option and
 * the names agree. The two hosts share identifiers and rules, and differ in the option's name and
 * in how infinity and NaN are spelled.
 */
#include "pipeline/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace kelvara::pipeline {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The texts the toolbox (after "kelvara_fit: ") and the estimator (after
// "MetricLearner: ") have refused these values with.
TEST(CheckOptionNumber, EachKindsRuleAndTextInEachHost) {
    // One identifier serves both hosts, while each has its own full text, without the host's
    // prefix. The limit on count follows from its message: 2 GiB is 2147483648 bytes, and at 48
    // bytes each that holds 44739242 whole constraints, the largest count listed as accepted. 1e9
    // constraints need 4.8e10 bytes, which is 44.7 GiB.
    const struct {
        Option option;
        double value;
        const char* identifier;
        const char* toolbox;
        const char* python;
    } cases[] = {
        {Option::gamma, 1e-3, "", "", ""},
        {Option::gamma, 0, "kelvara:badOption", "Gamma must be a finite positive number, not 0.",
         "gamma must be a finite positive number, not 0."},
        {Option::gamma, kInf, "kelvara:badOption",
         "Gamma must be a finite positive number, not Inf.",
         "gamma must be a finite positive number, not inf."},
        {Option::thresh, -kInf, "", "", ""},
        {Option::thresh, std::nan(""), "kelvara:badOption",
         "Thresh must be a number, not NaN, not NaN.", "tol must be a number, not NaN, not nan."},
        {Option::maxIters, kInf, "", "", ""},
        {Option::maxIters, 1.5, "kelvara:badOption",
         "MaxIters must be a whole number, 0 or more (Inf for no limit), not 1.5.",
         "max_iter must be a whole number, 0 or more (inf for no limit), not 1.5."},
        {Option::tol, -1, "kelvara:badOption", "Tol must be a finite number, 0 or more, not -1.",
         "factor_tol must be a finite number, 0 or more, not -1."},
        {Option::rank, 0, "kelvara:badOption", "Rank must be a positive whole number, not 0.",
         "n_components must be a positive whole number, not 0."},
        {Option::count, 44739242, "", "", ""},
        {Option::count, 1e9, "kelvara:tooLarge",
         "Count 1000000000 asks for 44.7 GiB (48 bytes a constraint: the table, and the module's "
         "bounds and duals); the limit is 2 GiB, 44739242 constraints.",
         "count 1000000000 asks for 44.7 GiB (48 bytes a constraint: the table, and the module's "
         "bounds and duals); the limit is 2 GiB, 44739242 constraints."},
        {Option::offset, -3, "", "", ""},
        {Option::threads, 0, "", "", ""},
        {Option::threads, 2.5, "kelvara:badOption",
         "Threads must be a whole number of threads, 0 or more, not 2.5.",
         "n_jobs must be a whole number of threads, 0 or more, not 2.5."},
    };
    for (const auto& c : cases)
        for (Host host : {Host::toolbox, Host::python}) {
            // Default-built HostTerms carry the toolbox's wording, and pythonTerms() swaps in the
            // other names and spellings.
            const Status status = checkOptionNumber(
                c.option, host == Host::toolbox ? HostTerms() : pythonTerms(), c.value);
            EXPECT_EQ(status.identifier(), c.identifier) << optionName(c.option, host) << c.value;
            EXPECT_EQ(status.message(), host == Host::toolbox ? c.toolbox : c.python);
        }
}

TEST(OptionTable, EveryOptionOnceWithANameInEachHost) {
    std::size_t count = 0;
    const OptionEntry* table = optionTable(&count);
    std::set<std::string> toolbox, python;
    for (std::size_t k = 0; k < count; ++k) {
        // Compares addresses, not contents: the lookup has to return the table's own row. An
        // option listed twice would fail at one of its two rows.
        EXPECT_EQ(&optionEntry(table[k].option), &table[k]);
        // insert reports false in second when the name is already there, so two options sharing a
        // name within one host fail here.
        EXPECT_TRUE(toolbox.insert(table[k].toolboxName).second) << table[k].toolboxName;
        EXPECT_TRUE(python.insert(table[k].pythonName).second) << table[k].pythonName;
        EXPECT_GT(std::string(table[k].summary).size(), 10u);
    }
    // Relies on Option::threads being the last enumerator, with values running from 0 without
    // gaps. An option added after it needs this line changed.
    EXPECT_EQ(count, static_cast<std::size_t>(Option::threads) + 1);
    EXPECT_STREQ(optionName(Option::seed, Host::python), "random_state");
    // scikit-learn's names; the factor's tolerance has its own, unmistakable one.
    EXPECT_STREQ(optionName(Option::thresh, Host::python), "tol");
    EXPECT_STREQ(optionName(Option::maxIters, Host::python), "max_iter");
    EXPECT_STREQ(optionName(Option::rank, Host::python), "n_components");
    // Option::tol is not Python's tol: that name belongs to Option::thresh, checked above.
    EXPECT_STREQ(optionName(Option::tol, Host::python), "factor_tol");
}

}  // namespace
}  // namespace kelvara::pipeline
