// The constraints: pairs drawn from labels, their bounds, and a user's own
// pairs checked. Tables are numbered from 0 here and from 1 in the pipeline.
#include <pybind11/numpy.h>

#include <optional>
#include <string>

#include "host_arrays.h"
#include "pipeline/constraints.h"
#include "python_errors.h"
#include "stages.h"

namespace kelvara::python {

namespace {

using pipeline::NumberKind;

// Two numbers given as a pair, checked by `check`.
RealVector pairOption(py::handle value, const char* name,
                      pipeline::Status (*check)(const double*, std::int64_t,
                                                const pipeline::HostTerms&),
                      const Caller& caller) {
    // anyReal leaves NaN and infinity to the check, so its own refusal is raised and not the
    // general one for finite values. The returned pair owns the memory its data pointer leads to.
    RealVector pair = realVector(value, name, caller, Values::anyReal);
    const pipeline::Status status = check(pair.data, pair.size, pipeline::pythonTerms());
    if (!status.ok()) raiseStatus(status, caller.name);
    return pair;
}

// Checks the inputs against G's row count, has the pipeline draw into a new table, then renumbers
// that table from 0. The order of the checks decides which refusal the user sees when several
// arguments are bad.
FortranArray drawPairs(py::handle classes, py::handle G, py::handle count, py::handle X,
                       py::handle seed, py::handle nJobs, const std::string& caller) {
    const Caller who{caller};
    const RealMatrix factor = realMatrix(G, "G", who);
    // NaN is a legal label here, marking a point without a class, so the finite test is left off.
    const RealVector labels = realVector(classes, "classes", who, Values::anyReal);
    if (labels.size != factor.view.rows)
        raiseRefusal("kelvara:sizeMismatch",
                     "classes must hold a class number (or nan) for each of G's " +
                         std::to_string(factor.view.rows) + " rows.",
                     caller);
    std::optional<RealMatrix> points;
    // A null view with no rows stands for a missing X. When X is given, points keeps its array
    // alive for as long as pointsView is used.
    pipeline::MatrixView pointsView{nullptr, 0, 0};
    if (!X.is_none()) {
        points = realMatrix(X, "X", who);
        pointsView = points->view;
        if (pointsView.rows != factor.view.rows)
            raiseRefusal("kelvara:sizeMismatch", "X must have G's rows, one a point.", caller);
    }
    const pipeline::HostTerms terms = pipeline::pythonTerms();
    const double pairs = number(count, "count", NumberKind::whole, who);
    pipeline::Status status = pipeline::checkCount(pairs, "count", terms);
    double seedValue = 0;
    // The seed is read only if the count passed. Without this test, checkSeed's status would
    // overwrite the refusal of a bad count.
    if (status.ok()) {
        seedValue = number(seed, "random_state", NumberKind::finite, who);
        status = pipeline::checkSeed(seedValue, terms);
    }
    if (!status.ok()) raiseStatus(status, caller);
    const int threads = threadsOf(nJobs, who);

    // Sized only after checkCount has accepted the number, since the cast and the allocation
    // depend on it.
    FortranArray table = outputMatrix(static_cast<std::int64_t>(pairs), 4);
    const pipeline::MutableMatrixView out = viewOf(table);
    const pipeline::PairSource source{labels.data, factor.view, pointsView};
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        return pipeline::drawPairs(source, out.rows, seedValue, out, threads, interruption, terms);
    });
    // The pipeline numbers points from 1, so a drawn pair 1 and 4 becomes 0 and 3. This must run
    // once, after the draw.
    toZeroBased(table);
    return table;
}

// Works on a renumbered copy, so the caller's table is left as it was. The table needs at least
// one row, unlike the pairs in checkPairs and checkPairRows.
py::tuple fillBounds(py::handle table, py::handle G, py::handle percentiles, py::handle bounds,
                     py::handle nJobs, const std::string& caller) {
    const Caller who{caller};
    const RealMatrix factor = realMatrix(G, "G", who);
    const RealMatrix pairs = realMatrix(table, "table", who, Values::anyReal);
    // The percentiles are checked even when bounds are given, so a bad pair is refused in either
    // case.
    const RealVector wanted =
        pairOption(percentiles, "percentiles", pipeline::checkPercentiles, who);
    std::optional<RealVector> given;
    if (!bounds.is_none()) given = pairOption(bounds, "bounds", pipeline::checkBounds, who);
    const int threads = threadsOf(nJobs, who);

    // Besides renumbering, this gives a three-column table a fourth column of NaN, which counts as
    // open bounds to be filled. Rows outside G are refused here, before the pipeline uses them as
    // indices.
    FortranArray filled = oneBasedTable(pairs, "table", factor.view.rows, "G", who);
    // A 1-D array of two numbers, the lower and upper bound, written through foundData.
    FortranArray found(2);
    const pipeline::MutableMatrixView out = viewOf(filled);
    double* foundData = found.mutable_data();
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        return pipeline::fillBounds(out, factor.view, wanted.data, given ? given->data : nullptr,
                                    foundData, threads, interruption, pipeline::pythonTerms());
    });
    toZeroBased(filled);
    return py::make_tuple(filled, found);
}

// The user's pairs go to the pipeline as they came, without oneBasedTable, while the table it
// writes is numbered from 1 and is shifted back afterwards. An empty table of shape (0, 3) passes
// the checks made here and has a (0, 4) result.
FortranArray checkPairs(py::handle pairs, py::handle X, const std::string& caller) {
    const Caller who{caller};
    const RealMatrix points = realMatrix(X, "X", who);
    const RealMatrix own = realMatrix(pairs, "pairs", who, Values::anyReal, 0);
    FortranArray table = outputMatrix(own.view.rows, 4);
    const pipeline::MutableMatrixView out = viewOf(table);
    runWithoutGil(caller, [&](pipeline::Interruption&) {
        return pipeline::checkOwnPairs(own.view, points.view, out, pipeline::pythonTerms());
    });
    toZeroBased(table);
    return table;
}

// Returns nothing: the call either passes or raises. The renumbered copy serves the check alone
// and is dropped, so there is no call to toZeroBased.
void checkPairRows(py::handle pairs, py::handle G, const std::string& caller) {
    const Caller who{caller};
    const RealMatrix factor = realMatrix(G, "G", who);
    const RealMatrix own = realMatrix(pairs, "pairs", who, Values::anyReal, 0);
    const FortranArray oneBased = oneBasedTable(own, "pairs", factor.view.rows, "G", who);
    // The copy is const and gets the read-only view. Its width is 4 even if the user gave 3
    // columns, because oneBasedTable adds the bound column.
    const pipeline::MatrixView view = viewOf(oneBased, own.view.rows, 4);
    runWithoutGil(caller, [&](pipeline::Interruption&) {
        return pipeline::checkOwnPairRows(view, factor.view, pipeline::pythonTerms());
    });
}

}  // namespace

// The defaults go through the same checks as a user's values: the tuple (5, 95), for example, is
// turned into a float64 vector by realVector. None for X, bounds or n_jobs means not given.
void bindPairStages(py::module_& m) {
    m.def("draw_pairs", &drawPairs, py::arg("classes"), py::arg("G"), py::arg("count"),
          py::arg("X") = py::none(), py::arg("random_state") = 1, py::arg("n_jobs") = py::none(),
          py::arg("caller") = "draw_pairs",
          "count pairs of labelled points drawn by the seeded generator: a (count, 4) table "
          "[i, j, direction, nan], i and j 0-based, never one point twice.");
    m.def("fill_bounds", &fillBounds, py::arg("table"), py::arg("G"),
          py::arg("percentiles") = py::make_tuple(5, 95), py::arg("bounds") = py::none(),
          py::arg("n_jobs") = py::none(), py::arg("caller") = "fill_bounds",
          "The table with its open (nan) bounds filled, and the bounds (l, u): given, or the "
          "percentiles of the pairs' squared distances in G.");
    m.def("check_pairs", &checkPairs, py::arg("pairs"), py::arg("X"),
          py::arg("caller") = "check_pairs",
          "A user's own pairs checked against X, as a (c, 4) table (nan where no bound).");
    m.def("check_pair_rows", &checkPairRows, py::arg("pairs"), py::arg("G"),
          py::arg("caller") = "check_pair_rows",
          "Refuses a pair whose points have the same row of the starting factor G.");
}

}  // namespace kelvara::python
