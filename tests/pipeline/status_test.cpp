/*
 * Checks that a Status refusal formats its numbers with a decimal point whatever the numeric
 * locale.
 */
#include "pipeline/status.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kelvara::pipeline {
namespace {

TEST(Status, ARefusalCarriesItsIdentifierAndTheSameTextInEveryLocale) {
    EXPECT_TRUE(Status::done().ok());
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the string setlocale returns may be overwritten by its next call.
    const std::string saved = before ? before : "C";
    // A locale with a decimal comma, where one is installed.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const Status refused = Status::refuse("kelvara:badScale", "feature %d reaches %g", 3, 2.5e300);
    // Restored before the checks, for later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.identifier(), "kelvara:badScale");
    EXPECT_EQ(refused.message(), "feature 3 reaches 2.5e+300");
}

}  // namespace
}  // namespace kelvara::pipeline
