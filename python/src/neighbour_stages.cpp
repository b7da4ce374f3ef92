// The exact neighbour search, the vote of neighbours' classes, and the
// distances between two sets of points.
#include <pybind11/numpy.h>

#include <optional>
#include <string>

#include "host_arrays.h"
#include "pipeline/neighbour_votes.h"
#include "pipeline/neighbours.h"
#include "pipeline/pair_distances.h"
#include "python_errors.h"
#include "stages.h"

namespace kelvara::python {

namespace {

using pipeline::NumberKind;

// Goes through number, so an array, a bool or a value outside the whole kind is refused under the
// name k before the cast.
std::int64_t neighbourCount(py::handle k, const Caller& caller) {
    return static_cast<std::int64_t>(number(k, "k", NumberKind::whole, caller));
}

// Arguments are checked in the order points, queries, k, among, exclude, n_jobs, and the first bad
// one ends the call before the result arrays are made. Either matrix may have no rows, but needs a
// column; without queries both results have shape (0, k).
py::tuple findNearest(py::handle points, py::handle queries, py::handle k, py::handle among,
                      py::handle exclude, py::handle nJobs, const std::string& caller) {
    const Caller who{caller};
    const RealMatrix A = realMatrix(points, "points", who, Values::finite, 0);
    const RealMatrix T = realMatrix(queries, "queries", who, Values::finite, 0);
    pipeline::NeighbourSearch search;
    search.k = neighbourCount(k, who);
    // These own the converted arrays while search keeps bare pointers to them. They are declared
    // outside the if blocks because the memory must last until the search has run.
    std::optional<IndexArray> rows, left;
    if (!among.is_none()) {
        rows = wholeNumbers(among, "among", 1, who);
        search.among = rows->data();
        search.amongCount = rows->shape(0);
    }
    if (!exclude.is_none()) {
        left = wholeNumbers(exclude, "exclude", 1, who);
        // The exclude array is matched to the queries by position, so its length must be the
        // number of queries, not of points.
        if (left->shape(0) != T.view.rows)
            raiseRefusal("kelvara:sizeMismatch",
                         "exclude must hold one index (or -1) for each query.", caller);
        search.exclude = left->data();
    }
    search.threads = threadsOf(nJobs, who);
    // Both results have one row a query and one column a neighbour, stored by column. With 5
    // queries, the second neighbour of query 2 is element 5 * 1 + 2 = 7.
    IndexArray indices({T.view.rows, search.k});
    FortranArray squared = outputMatrix(T.view.rows, search.k);
    const pipeline::MutableIndexView found{indices.mutable_data(), T.view.rows, search.k};
    const pipeline::MutableMatrixView distances = viewOf(squared);
    // The lambda works on views and the search settings, all prepared beforehand, so it makes no
    // Python objects and checks no arguments itself.
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        return pipeline::findNearest(A.view, T.view, search, found, distances, interruption);
    });
    return py::make_tuple(indices, squared);
}

// Takes a 2-D array with one row a vote and gives one winner a row. The order of the columns
// matters, since it settles ties.
py::array_t<std::int64_t> vote(py::handle classes, const std::string& caller) {
    const IndexArray neighbours = wholeNumbers(classes, "classes", 2, {caller});
    const pipeline::IndexView view{neighbours.data(), neighbours.shape(0), neighbours.shape(1)};
    py::array_t<std::int64_t> winners(view.rows);
    std::int64_t* out = winners.mutable_data();
    // voteClasses gets no Interruption and its call yields no status here, so the lambda reports
    // done itself.
    runWithoutGil(caller, [&](pipeline::Interruption&) {
        pipeline::voteClasses(view, out);
        return pipeline::Status::done();
    });
    return winners;
}

// The result depends on n_classes: without it the winners array alone, with it a tuple of winners
// and scores. Python callers that unpack the result must pass n_classes.
py::object classify(py::handle points, py::handle classes, py::handle queries, py::handle k,
                    py::handle leaveOneOut, py::handle nClasses, py::handle nJobs,
                    const std::string& caller) {
    const Caller who{caller};
    const RealMatrix A = realMatrix(points, "points", who, Values::finite, 0);
    const RealMatrix T = realMatrix(queries, "queries", who, Values::finite, 0);
    const IndexArray labels = wholeNumbers(classes, "classes", 1, who);
    if (labels.shape(0) != A.view.rows)
        raiseRefusal("kelvara:sizeMismatch",
                     "classes must hold a class number (or -1, unlabelled) for each point.",
                     caller);
    pipeline::NeighbourVote vote;
    vote.search.k = neighbourCount(k, who);
    vote.leaveOneOut = flag(leaveOneOut, "leave_one_out", who);
    // Leaving a query out of its own vote needs query i to be point i. The test compares row
    // counts, so passing the same rows in the same order is up to the caller.
    if (vote.leaveOneOut && A.view.rows != T.view.rows)
        raiseRefusal("kelvara:badOption", "leave_one_out needs the queries to be the points.",
                     caller);
    std::optional<std::int64_t> classCount;
    if (!nClasses.is_none())
        classCount =
            static_cast<std::int64_t>(number(nClasses, "n_classes", NumberKind::whole, who));
    vote.search.threads = threadsOf(nJobs, who);
    py::array_t<std::int64_t> winners(T.view.rows);
    // Without n_classes this is an empty 0 by 0 array and the pipeline gets a null pointer in
    // place of the shares. With 300 queries and 4 classes it is 300 by 4.
    FortranArray scores = outputMatrix(classCount ? T.view.rows : 0, classCount.value_or(0));
    pipeline::MutableMatrixView shares = viewOf(scores);
    std::int64_t* out = winners.mutable_data();
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        return pipeline::classifyByNeighbours(A.view, labels.data(), T.view, vote, out,
                                              classCount ? &shares : nullptr, interruption);
    });
    if (classCount) return py::make_tuple(winners, scores);
    // The return type is py::object, so the move hands the array over without taking a further
    // reference.
    return std::move(winners);
}

// Row i, column j of the result belongs to row i of A and row j of B: 2 rows against 4 give a 2 by
// 4 matrix. Either input may have no rows, which gives an empty result.
FortranArray pairDistances(py::handle A, py::handle B, py::handle nJobs,
                           const std::string& caller) {
    const Caller who{caller};
    const RealMatrix first = realMatrix(A, "A", who, Values::finite, 0);
    const RealMatrix second = realMatrix(B, "B", who, Values::finite, 0);
    // A distance needs the same coordinates on both sides, so this is settled before the output is
    // sized.
    if (first.view.cols != second.view.cols)
        raiseRefusal("kelvara:sizeMismatch", "A and B must have the same number of columns.",
                     caller);
    const int threads = threadsOf(nJobs, who);
    FortranArray D = outputMatrix(first.view.rows, second.view.rows);
    const pipeline::MutableMatrixView out = viewOf(D);
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        return pipeline::pairDistances(first.view, second.view, out, threads, interruption);
    });
    return D;
}

}  // namespace

// Arguments arrive as plain handles, so the conversions and refusals above decide what is
// accepted, not pybind11's own type matching. The caller argument is the name put in refusals,
// which lets a Python wrapper pass its own.
void bindNeighbourStages(py::module_& m) {
    m.def("find_nearest", &findNearest, py::arg("points"), py::arg("queries"), py::arg("k"),
          py::arg("among") = py::none(), py::arg("exclude") = py::none(),
          py::arg("n_jobs") = py::none(), py::arg("caller") = "find_nearest",
          "The k nearest rows of points to each query, exactly: their 0-based indices and "
          "squared distances, nearest first (the lower index first among equals).");
    m.def("vote", &vote, py::arg("classes"), py::arg("caller") = "vote",
          "Each row's vote of its neighbours' classes (nearest first): the most common class, "
          "the nearest neighbour's of those tied.");
    m.def("classify", &classify, py::arg("points"), py::arg("classes"), py::arg("queries"),
          py::arg("k"), py::arg("leave_one_out") = false, py::arg("n_classes") = py::none(),
          py::arg("n_jobs") = py::none(), py::arg("caller") = "classify",
          "Each query's class by its k nearest labelled points' vote (classes: 0..C-1, -1 "
          "unlabelled); with n_classes, also each class's share of the neighbours.");
    m.def("pair_distances", &pairDistances, py::arg("A"), py::arg("B"),
          py::arg("n_jobs") = py::none(), py::arg("caller") = "pair_distances",
          "The distance between every row of A and every row of B.");
}

}  // namespace kelvara::python
