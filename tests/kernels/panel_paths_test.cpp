// The neighbour search's panel products and their scan: every path gives the
// plain loops' bits, over feature passes that continue a sum parked in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/panel_products.h"
#include "kernels/scalar/reference_kernels.h"
#include "tests/kernels/path_fixture.h"

namespace kelvara::testing {
namespace {

// Compares the dispatched panel product and scan with the scalar reference under each kernel path
// the processor supports. The inherited set-up forces the path before a test body runs and the
// tear-down restores the previous one, so the unqualified calls go to the path under test while
// the reference calls give the expected result. Products are compared bit for bit over whole
// output buffers, first from one call and then from two chained calls; the scan is also checked
// against positions known by construction.
class PanelPaths : public EveryPath {};

// Points and queries are counted in panels of kPanelWidth, so the output has pointPanels *
// kPanelWidth used rows and queryPanels * kPanelWidth columns.
struct PanelCase {
    std::int64_t pointPanels;
    std::int64_t queryPanels;
    std::int64_t features;
};

TEST_P(PanelPaths, ProductsHaveThePlainLoopsBitsInOnePassOrSeveral) {
    // Point panels of every remainder of the widest block (three panels), and
    // one feature, none, and more than a pass.
    const PanelCase cases[] = {{1, 1, 1}, {2, 1, 7},  {3, 2, 5}, {4, 1, 16},
                               {5, 3, 0}, {7, 2, 33}, {1, 4, 3}, {6, 1, 64}};
    for (const PanelCase& c : cases) {
        for (Fill fill : {Fill::plain, Fill::zeros, Fill::subnormal}) {
            // Three rows more than the points fill, so a kernel that confuses the row count with
            // the column distance gives different bits.
            const std::int64_t ld = c.pointPanels * kPanelWidth + 3;
            const std::int64_t size = kPanelWidth * c.features;
            const auto points =
                randomInput(static_cast<std::size_t>(c.pointPanels * size), 11, fill);
            const auto queries =
                randomInput(static_cast<std::size_t>(c.queryPanels * size), 12, fill);
            const auto terms = randomInput(static_cast<std::size_t>(ld), 13, fill);
            const std::size_t outSize = static_cast<std::size_t>(ld * c.queryPanels * kPanelWidth);
            // Both buffers start at -1.0 and are compared whole, so a stray write into the three
            // spare rows of a column shows up too.
            std::vector<double> expected(outSize, -1.0), actual(outSize, -1.0);
            reference::multiplyPanels(points.data(), c.pointPanels, queries.data(), c.queryPanels,
                                      c.features, false, terms.data(), expected.data(), ld);
            multiplyPanels(points.data(), c.pointPanels, queries.data(), c.queryPanels, c.features,
                           false, terms.data(), actual.data(), ld);
            EXPECT_EQ(firstDifference(expected, actual), -1)
                << c.pointPanels << " " << c.queryPanels << " " << c.features;

            // The same features in two passes, the second continuing the first's
            // sums: each pass's panels are packed over its own features.
            const std::int64_t split = c.features / 2;
            // A panel's start depends on its feature count, so an offset into the full packing
            // would not do. With 5 features split at 2, panel 1's feature 2 moves from 7 *
            // kPanelWidth to 3 * kPanelWidth in the second part.
            auto pass = [&](const std::vector<double>& packed, std::int64_t panels, std::int64_t f0,
                            std::int64_t f1) {
                std::vector<double> part(
                    static_cast<std::size_t>(panels * kPanelWidth * (f1 - f0)));
                for (std::int64_t p = 0; p < panels; ++p)
                    for (std::int64_t f = f0; f < f1; ++f)
                        for (std::int64_t l = 0; l < kPanelWidth; ++l)
                            part[static_cast<std::size_t>(p * kPanelWidth * (f1 - f0) +
                                                          (f - f0) * kPanelWidth + l)] =
                                packed[static_cast<std::size_t>(p * size + f * kPanelWidth + l)];
                return part;
            };
            std::vector<double> twoPasses(outSize, -1.0);
            const auto p0 = pass(points, c.pointPanels, 0, split);
            const auto q0 = pass(queries, c.queryPanels, 0, split);
            const auto p1 = pass(points, c.pointPanels, split, c.features);
            const auto q1 = pass(queries, c.queryPanels, split, c.features);
            // With one feature or none, split is 0 and this pass has no features. It must still
            // replace the -1.0 fill with a starting sum, or the next pass would continue from
            // -1.0.
            multiplyPanels(p0.data(), c.pointPanels, q0.data(), c.queryPanels, split, false,
                           nullptr, twoPasses.data(), ld);
            // The terms go in with this closing pass only, so they enter the result once, as in
            // the single call.
            multiplyPanels(p1.data(), c.pointPanels, q1.data(), c.queryPanels, c.features - split,
                           true, terms.data(), twoPasses.data(), ld);
            EXPECT_EQ(firstDifference(expected, twoPasses), -1)
                << c.pointPanels << " " << c.queryPanels << " " << c.features;
        }
    }
}

TEST_P(PanelPaths, TheScanFindsTheFirstValueAtMostTheBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::int64_t count : {0, 1, 5, 31, 32, 33, 100}) {
        // The last round has at equal to count: no element qualifies and the scan must return
        // count.
        for (std::int64_t at = 0; at <= count; ++at) {
            std::vector<double> values(static_cast<std::size_t>(count), 2.0);
            // NaN compares false with the bound, so these earlier elements must be passed over.
            for (std::int64_t i = 0; i < at; i += 3) values[static_cast<std::size_t>(i)] = nan;
            if (at < count) values[static_cast<std::size_t>(at)] = 1.0;
            // A smaller value right behind the match shows that the first hit wins, not the least:
            // count 5 and at 2 give NaN, 2, 1, -inf, 2 and the answer 2.
            if (at + 1 < count) values[static_cast<std::size_t>(at + 1)] = -inf;
            EXPECT_EQ(firstAtMost(values.data(), count, 1.0), at) << count;
            EXPECT_EQ(reference::firstAtMost(values.data(), count, 1.0), at) << count;
        }
        std::vector<double> values(static_cast<std::size_t>(count), 2.0);
        EXPECT_EQ(firstAtMost(values.data(), count, inf), 0 < count ? 0 : count);
        // No value is at most NaN, so the scan runs to the end.
        EXPECT_EQ(firstAtMost(values.data(), count, nan), count);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PanelPaths, ::testing::ValuesIn(kAllPaths), pathName);

}  // namespace
}  // namespace kelvara::testing
