/*
 * Fills a four-column table with pairs of distinct labelled points. The stratified draw takes
 * random pairs inside each class, then pairs across classes; the neighbour draw joins anchor
 * points to their nearest rows inside and outside their class, and leaves any rows still empty to
 * the stratified draw. Both write through a TableWriter, whose count of rows made tells them when
 * to stop, and both refuse when the table cannot be filled. The uniform draw is handed on to
 * drawPairs.
 */
#include "pipeline/pair_draws.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/defaults.h"
#include "pipeline/neighbours.h"

namespace kelvara::pipeline {

namespace {

// The labelled points (rows, ascending), their class numbers 0..k−1 and each
// class's members (rows, ascending).
struct LabelledClasses {
    std::vector<std::int64_t> rows;
    // Parallel to rows: index[t] is the class of the point rows[t], not of row t.
    std::vector<std::int32_t> index;
    std::vector<std::vector<std::int64_t>> members;
};

// Labelled rows 2, 5, 7 of classes 0, 1, 0 give the members {2, 7} and {5}; each list ascends
// because the rows are read in ascending order.
LabelledClasses labelledClasses(const PairSource& source) {
    LabelledRows labelled = labelledRows(source.classIndex, source.G.rows);
    LabelledClasses out;
    out.members.resize(static_cast<std::size_t>(labelled.classes));
    for (std::size_t t = 0; t < labelled.rows.size(); ++t)
        out.members[labelled.index[t]].push_back(labelled.rows[t]);
    out.rows = std::move(labelled.rows);
    out.index = std::move(labelled.index);
    return out;
}

bool sameRows(MatrixView A, std::int64_t p, std::int64_t q) {
    for (std::int64_t j = 0; j < A.cols; ++j)
        if (A(p, j) != A(q, j)) return false;
    return true;
}

// Two different points, not copies of one (in G and, when given, in points).
bool distinctPoints(const PairSource& source, std::int64_t p, std::int64_t q) {
    if (p == q || sameRows(source.G, p, q)) return false;
    // With no rows in points, G alone decides; otherwise the two must differ in both.
    return source.points.rows == 0 || !sameRows(source.points, p, q);
}

// Rows written into the table in order, directions and open bounds with them.
class TableWriter {
public:
    TableWriter(const PairSource& source, MutableMatrixView table)
        : source_(source), table_(table) {}

    bool full() const { return made_ >= table_.rows; }
    std::int64_t left() const { return table_.rows - made_; }
    std::int64_t made() const { return made_; }
    // Does not check for room, so callers test full() before each call. Rows 0 and 4 are written
    // as 1, 5, 1, NaN when their classes agree and as 1, 5, -1, NaN when they differ.
    void add(std::int64_t p, std::int64_t q) {
        table_(made_, 0) = static_cast<double>(p + 1);
        table_(made_, 1) = static_cast<double>(q + 1);
        table_(made_, 2) = source_.classIndex[p] == source_.classIndex[q] ? 1.0 : -1.0;
        table_(made_, 3) = std::nan("");
        ++made_;
    }

private:
    const PairSource& source_;
    MutableMatrixView table_;
    std::int64_t made_ = 0;
};

Status tooFewPairs(std::int64_t made, std::int64_t count, const HostTerms& terms) {
    return Status::refuse("kelvara:noValidPairs",
                          "only %lld of the %lld pairs asked for were found: the labelled points "
                          "are mostly copies of a few points; ask for fewer (%s) or label more "
                          "distinct points.",
                          static_cast<long long>(made), static_cast<long long>(count), terms.count);
}

// Up to `wanted` pairs of distinct points p, q drawn from `first` and
// `second` by the generator, where `keep` accepts them; at most 100 tries a
// pair and 1000 more.
template <typename Keep>
void drawFrom(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& second,
              std::int64_t wanted, std::int64_t& state, const PairSource& source, Keep keep,
              TableWriter& writer) {
    // The cap ends the loop where nearly every draw is a copy or is turned down by keep; 5 pairs
    // wanted allow 1500 tries.
    const std::int64_t tries = 100 * wanted + 1000;
    std::int64_t made = 0;
    const auto a = static_cast<std::int64_t>(first.size()),
               b = static_cast<std::int64_t>(second.size());
    for (std::int64_t t = 0; t < tries && made < wanted && !writer.full(); ++t) {
        // The state moves on twice a try, whether or not the pair is kept, and belongs to the
        // caller, so the next call continues the sequence instead of repeating it. Neither list
        // may be empty, as its size is the divisor.
        state = nextState(state);
        const std::int64_t p = first[state % a];
        state = nextState(state);
        const std::int64_t q = second[state % b];
        if (!keep(p, q) || !distinctPoints(source, p, q)) continue;
        writer.add(p, q);
        ++made;
    }
}

// The stratified draws into the writer's remaining rows.
void drawStratified(const PairSource& source, const LabelledClasses& labelled, double seed,
                    TableWriter& writer, std::int64_t count) {
    std::int64_t state = seedState(seed);
    const double m = static_cast<double>(labelled.rows.size());
    const std::int64_t similar = count / 2;
    for (const std::vector<std::int64_t>& members : labelled.members) {
        if (members.size() < 2) continue;
        // Half the count is shared out by class size: for 100 pairs and 100 labelled points, a
        // class of 30 gets round(50 · 30 / 100) = 15. A share that rounds to 0 is raised to 1.
        const double share =
            std::round(static_cast<double>(similar) * static_cast<double>(members.size()) / m);
        const std::int64_t wanted = std::max<std::int64_t>(1, static_cast<std::int64_t>(share));
        drawFrom(
            members, members, wanted, state, source,
            [](std::int64_t, std::int64_t) { return true; }, writer);
    }
    // With a single class no pair can be dissimilar, so the last draw then accepts pairs within
    // it; otherwise it would reject every try.
    const bool severalClasses = labelled.members.size() > 1;
    drawFrom(
        labelled.rows, labelled.rows, writer.left(), state, source,
        [&](std::int64_t p, std::int64_t q) {
            return !severalClasses || source.classIndex[p] != source.classIndex[q];
        },
        writer);
}

}  // namespace

// An unknown name leaves draw as it was. Case is ignored, and the comparison goes through
// pairDrawName, so each spelling is defined once.
bool parsePairDraw(const char* name, PairDraw& draw) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (PairDraw d : {PairDraw::uniform, PairDraw::stratified, PairDraw::neighbours})
        if (lower == pairDrawName(d)) {
            draw = d;
            return true;
        }
    return false;
}

const char* pairDrawName(PairDraw draw) {
    switch (draw) {
        case PairDraw::stratified:
            return "stratified";
        case PairDraw::neighbours:
            return "neighbours";
        default:
            return "uniform";
    }
}

// The buffer must hold count × 4 doubles: the writer's view is built from count, and table.rows is
// not read. The interrupt is polled once, before the draws, not during them.
Status drawStratifiedPairs(const PairSource& source, std::int64_t count, double seed,
                           MutableMatrixView table, Interruption& interruption,
                           const HostTerms& terms) {
    if (Status seedOk = checkSeed(seed, terms); !seedOk.ok()) return seedOk;
    if (interruption.poll()) return interruptedByUser();
    const LabelledClasses labelled = labelledClasses(source);
    if (labelled.rows.size() < 2) return tooFewPairs(0, count, terms);
    TableWriter writer(source, {table.data, count, 4});
    drawStratified(source, labelled, seed, writer, count);
    if (!writer.full()) return tooFewPairs(writer.made(), count, terms);
    return Status::done();
}

// The seed reaches only the stratified fill; the neighbour search takes none. A failed or
// interrupted search returns before any row of the table is written.
Status drawNeighbourPairs(const PairSource& source, std::int64_t count, double seed,
                          MutableMatrixView table, int threads, Interruption& interruption,
                          const HostTerms& terms) {
    if (Status seedOk = checkSeed(seed, terms); !seedOk.ok()) return seedOk;
    const LabelledClasses labelled = labelledClasses(source);
    if (labelled.rows.size() < 2) return tooFewPairs(0, count, terms);
    const std::int64_t r = source.G.cols;
    // An anchor yields at most two partners inside its class and two outside, hence a quarter of
    // the count: 10 pairs ask for 2 anchors, which give at most 8, and the fill draws the rest.
    // Anchors are positions in labelled.rows, not rows of G.
    const std::vector<std::int64_t> anchors =
        spreadSubset(labelled.index, std::max<std::int64_t>(1, count / 4));
    // Each anchor's pairs, found class by class, written in the anchors' order.
    std::vector<std::vector<std::int64_t>> partners(anchors.size());
    const auto classes = static_cast<std::int32_t>(labelled.members.size());
    for (std::int32_t c = 0; c < classes; ++c) {
        // Anchors of one class search the same rows, so they share one call for each list; own
        // keeps their places in anchors, so that partners land in the right slot.
        std::vector<std::size_t> own;
        for (std::size_t a = 0; a < anchors.size(); ++a)
            if (labelled.index[anchors[a]] == c) own.push_back(a);
        if (own.empty()) continue;
        const auto m = static_cast<std::int64_t>(own.size());
        std::vector<double> queries(static_cast<std::size_t>(m * r));
        for (std::int64_t j = 0; j < r; ++j)
            for (std::int64_t i = 0; i < m; ++i)
                queries[i + j * m] = source.G(labelled.rows[anchors[own[i]]], j);
        const std::vector<std::int64_t> others = [&] {
            std::vector<std::int64_t> rows;
            for (std::int64_t row : labelled.rows)
                if (source.classIndex[row] != source.classIndex[labelled.members[c][0]])
                    rows.push_back(row);
            return rows;
        }();
        const std::vector<std::int64_t>* sameClass = &labelled.members[c];
        for (const std::vector<std::int64_t>* among : {sameClass, &others}) {
            // Same class: the anchor itself (or its copies) is among the nearest.
            const std::int64_t k = std::min<std::int64_t>(among == &others ? 2 : 4,
                                                          static_cast<std::int64_t>(among->size()));
            // With one class there are no others to search, and the call is skipped.
            if (k == 0) continue;
            std::vector<std::int64_t> nearest(static_cast<std::size_t>(m * k));
            std::vector<double> squared(nearest.size());
            NeighbourSearch search;
            search.k = k;
            search.among = among->data();
            search.amongCount = static_cast<std::int64_t>(among->size());
            search.threads = threads;
            const Status status =
                findNearest(source.G, {queries.data(), m, r}, search, {nearest.data(), m, k},
                            {squared.data(), m, k}, interruption);
            if (!status.ok()) return status;
            for (std::int64_t i = 0; i < m; ++i) {
                const std::int64_t anchor = labelled.rows[anchors[own[i]]];
                int kept = 0;
                for (std::int64_t t = 0; t < k && kept < 2; ++t) {
                    // The search returns positions in its list, so among maps them back to rows of
                    // G. The matrix is column-major: with m = 3, the second neighbour of query 1
                    // lies at 1 + 1·3 = 4.
                    const std::int64_t partner = (*among)[nearest[i + t * m]];
                    if (!distinctPoints(source, anchor, partner)) continue;
                    partners[own[i]].push_back(partner);
                    ++kept;
                }
            }
        }
    }
    TableWriter writer(source, {table.data, count, 4});
    // Each anchor's same-class partners come first; once the table is full, the partners left over
    // are dropped.
    for (std::size_t a = 0; a < anchors.size() && !writer.full(); ++a)
        for (std::int64_t partner : partners[a]) {
            if (writer.full()) break;
            writer.add(labelled.rows[anchors[a]], partner);
        }
    // The similar half is taken of the rows still open: with 100 asked for and 90 written, 10 / 2
    // = 5 are shared among the classes.
    if (!writer.full()) drawStratified(source, labelled, seed, writer, count - writer.made());
    if (!writer.full()) return tooFewPairs(writer.made(), count, terms);
    return Status::done();
}

Status drawPairsBy(PairDraw draw, const PairSource& source, std::int64_t count, double seed,
                   MutableMatrixView table, int threads, Interruption& interruption,
                   const HostTerms& terms) {
    switch (draw) {
        case PairDraw::stratified:
            return drawStratifiedPairs(source, count, seed, table, interruption, terms);
        case PairDraw::neighbours:
            return drawNeighbourPairs(source, count, seed, table, threads, interruption, terms);
        default:
            return drawPairs(source, count, seed, table, threads, interruption, terms);
    }
}

}  // namespace kelvara::pipeline
